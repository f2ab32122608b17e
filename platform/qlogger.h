#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class QFile;
class QIODevice;

// File logger: one file per calendar day, "protocol-warden-yyyyMMdd.log",
// in the log folder. Old files are never moved or deleted. No lock: used
// from the thread that calls it.
class QLogger : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // QDir::tempPath() + "/Delvano2/Warden/logs/"
    static QString defaultPath();

    // The folder and the clock can be replaced (tests); the program uses the
    // defaults.
    explicit QLogger(const QString &path = defaultPath(), Clock clock = Clock());
    ~QLogger() override;

    QString fileName() const;

    // Target of writeXML(); the program attaches none, so it writes nothing.
    void setXmlOutput(QIODevice *device);

public slots:
    void write(QString line);
    void writeXML(QString line);
    void rotateLogs();

private:
    QString fileNameFor(const QDate &day) const;
    QDate today() const;

    QFile *m_file;
    QIODevice *m_xmlOutput = nullptr;
    QDate m_date; // invalid until a file was opened
    QString m_path;
    Clock m_clock;
};
