#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Reads the settings file's INI text.
//
// What QSettings::IniFormat writes reads as QSettings reads it: escapes
// (\x43e, \n, \"), quotes, @@, @ByteArray(...), @Variant(...), and the keys
// spelt as QSettings spells them ("Group/name", "name" outside a group).
// What a person types in an editor reads as meant where QSettings reads it
// otherwise:
//  - bytes that are valid UTF-8 (with or without a byte order mark) read as
//    UTF-8; any other bytes read as Latin-1, as QSettings reads them;
//  - a value with a comma outside quotes is the text as it stands between
//    "=" and the end of the line (blanks at both ends dropped), where
//    QSettings makes a list of it;
//  - a backslash before a character that is no escape stays a backslash
//    ("D:\Contact\Out"), where QSettings drops both characters.
//
// Any bytes are accepted: what cannot be read is left out, and the work
// grows with the size of the input only. @Variant(...) is decoded only for
// plain types (numbers, text, dates, geometry); a list or map inside it,
// which QSettings would allocate from a count in the file, reads as no value.
namespace IniReader {

QVariantMap read(const QByteArray &data);
// Empty when the file is missing or cannot be read.
QVariantMap readFile(const QString &path);

// The value stored under key, which is found as QSettings finds INI keys:
// ignoring letter case on Windows. def when there is none.
QVariant value(const QVariantMap &values, const QString &key, const QVariant &def = QVariant());

} // namespace IniReader
