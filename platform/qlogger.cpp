#include "platform/qlogger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextStream>

namespace {
constexpr QIODevice::OpenMode kAppendText = QIODevice::Append | QIODevice::Text;
}

QString QLogger::defaultPath()
{
    return QDir::tempPath() + QStringLiteral("/Delvano2/Warden/logs/");
}

QLogger::QLogger(const QString &path, Clock clock)
    : m_file(new QFile(this))
    , m_path(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'))
    , m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime))
{
    qDebug() << "PATH=" << m_path;
    QDir().mkpath(m_path);

    const QDate day = today();
    m_file->setFileName(fileNameFor(day));
    // On failure the date stays invalid, so the next write tries again.
    if (m_file->open(kAppendText))
        m_date = day;
}

QLogger::~QLogger() = default;

QString QLogger::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_file->fileName();
}

void QLogger::setXmlOutput(QIODevice *device)
{
    QMutexLocker lock(&m_mutex);
    m_xmlOutput = device;
}

int QLogger::removeOlderThan(int days)
{
    if (days < 1)
        return 0;
    const QDate oldestKept = today().addDays(-days);
    static const QRegularExpression dayFile(QStringLiteral("^protocol-warden-(\\d{8})\\.log$"));
    QDir dir(m_path);
    int removed = 0;
    for (const QString &name : dir.entryList({QStringLiteral("protocol-warden-*.log")}, QDir::Files)) {
        const QRegularExpressionMatch m = dayFile.match(name);
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd"));
        if (day.isValid() && day < oldestKept && dir.remove(name))
            ++removed;
    }
    return removed;
}

QString QLogger::fileNameFor(const QDate &day) const
{
    return m_path + QStringLiteral("protocol-warden-") + day.toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".log");
}

QDate QLogger::today() const
{
    return m_clock().date();
}

void QLogger::rotateLogs()
{
    QMutexLocker lock(&m_mutex);
    rotateLocked();
}

void QLogger::rotateLocked()
{
    const QDate day = today();
    if (day == m_date)
        return;
    // The date is taken first: a failed open is retried only at the next day change.
    m_date = day;
    m_file->close();
    m_file->setFileName(fileNameFor(day));
    m_file->open(kAppendText);
}

void QLogger::write(QString line)
{
    QMutexLocker lock(&m_mutex);
    rotateLocked();
    // Writing to a closed file would make Qt warn, and the warning would come
    // back here through the message handler.
    if (!m_file->isOpen())
        return;
    QTextStream out(m_file);
    // UTF-8 whatever the system's code page: a Windows set to another
    // language would turn every Russian letter into "?".
    out.setCodec("UTF-8");
    out << line << '\n';
    out.flush();
    m_file->flush();
}

void QLogger::writeXML(QString line)
{
    QMutexLocker lock(&m_mutex);
    rotateLocked();
    if (!m_xmlOutput)
        return;
    QTextStream out(m_xmlOutput);
    out.setCodec("Windows-1251");
    out << line << '\n';
}
