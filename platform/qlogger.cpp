#include "platform/qlogger.h"

#include <QDebug>
#include <QDir>
#include <QFile>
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
    return m_file->fileName();
}

void QLogger::setXmlOutput(QIODevice *device)
{
    m_xmlOutput = device;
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
    rotateLogs();
    QTextStream out(m_file);
    out << line << '\n';
    out.flush();
    m_file->flush();
}

void QLogger::writeXML(QString line)
{
    rotateLogs();
    if (!m_xmlOutput)
        return;
    QTextStream out(m_xmlOutput);
    out.setCodec("Windows-1251");
    out << line << '\n';
}
