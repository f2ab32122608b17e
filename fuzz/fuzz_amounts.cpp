// The two amount conversions (Unistream: Kkm::convStringToKop, Contact:
// QProvider::convStringSummToMDE) on any text, read as UTF-8 and as Latin-1.

#include "fuzz/fuzzsupport.h"

#include "core/kkmcommands.h"
#include "core/qprovider.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstring>

using FuzzSupport::check;

namespace {

QString describe(const QString &text, const std::optional<qint64> &kop, Kkm::AmountError error)
{
    return QStringLiteral("text \"%1\" -> %2, error %3")
        .arg(text, kop ? QString::number(*kop) : QStringLiteral("nothing"))
        .arg(int(error));
}

// A value within the register's range, or nothing with the reason.
void checkResult(const QString &text, const std::optional<qint64> &kop, Kkm::AmountError error)
{
    const QString what = describe(text, kop, error);
    if (kop) {
        check(error == Kkm::AmountError::None, "a value comes without an error", what);
        check(*kop >= -Kkm::maxKop && *kop <= Kkm::maxKop, "a value within the register's range", what);
    } else {
        check(error == Kkm::AmountError::NotANumber || error == Kkm::AmountError::TooLarge,
              "nothing comes with its reason", what);
    }
}

// Not a reason either conversion gives: shows that one was set.
const auto unset = static_cast<Kkm::AmountError>(-1);

void convert(const QString &text)
{
    Kkm::AmountError unistreamError = unset;
    const std::optional<qint64> unistream = Kkm::convStringToKop(text, &unistreamError);
    checkResult(text, unistream, unistreamError);
    Kkm::AmountError contactError = unset;
    const std::optional<qint64> contact = QProvider::convStringSummToMDE(text, &contactError);
    checkResult(text, contact, contactError);

    // The two ways differ only in the third fraction digit and in texts with
    // more than one separator; a plain decimal reads the same in both.
    static const QRegularExpression plain(QStringLiteral("^[+-]?[0-9]*([.,][0-9]{0,2})?$"));
    if (plain.match(text.trimmed()).hasMatch())
        check(unistream == contact && unistreamError == contactError, "a plain decimal reads the same both ways",
              describe(text, unistream, unistreamError) + QLatin1Char('\n') + describe(text, contact, contactError));
}

// Kopecks written as roubles read back as the same kopecks.
void roundTrip(qint64 kop)
{
    const QString point = Kkm::kopText(kop);
    QString comma = point;
    comma.replace(QLatin1Char('.'), QLatin1Char(','));
    for (const QString &text : {point, comma}) {
        const std::optional<qint64> unistream = Kkm::convStringToKop(text);
        check(unistream == kop, "roubles read back (Unistream)", describe(text, unistream, Kkm::AmountError::None));
        const std::optional<qint64> contact = QProvider::convStringSummToMDE(text);
        check(contact == kop, "roubles read back (Contact)", describe(text, contact, Kkm::AmountError::None));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An amount is a short text; longer ones only slow the run.
    if (size > 4096)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    convert(QString::fromUtf8(text, int(size)));
    convert(QString::fromLatin1(text, int(size)));
    if (size >= sizeof(qint64)) {
        qint64 raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        roundTrip(raw % (Kkm::maxKop + 1)); // within -maxKop..maxKop
    }
    return 0;
}
