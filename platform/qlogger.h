#pragma once

#include <QDate>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

class QFile;
class QIODevice;

// File logger: one file per calendar day, "protocol-warden-yyyyMMdd.log",
// in the log folder. write(), writeXML() and rotateLogs() may be called from
// any thread: the message handler passes it lines of every thread.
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

    // Deletes the day files of the folder dated more than `days` days before
    // the clock's today; other files stay. Fewer than 1 day keeps everything,
    // so a mistyped setting cannot wipe the history. Returns how many went.
    int removeOlderThan(int days);

public slots:
    // Every line is flushed to the file before write() returns.
    void write(QString line);
    void writeXML(QString line);
    void rotateLogs();

private:
    QString fileNameFor(const QDate &day) const;
    QDate today() const;
    void rotateLocked();

    mutable QMutex m_mutex; // guards the file, the date and the XML target
    QFile *m_file;
    QIODevice *m_xmlOutput = nullptr;
    QDate m_date; // invalid until a file was opened
    QString m_path;
    Clock m_clock;
};
