/*
 * Helpers for integration tests that use loopback services. They cover port probes, paths built
 * from the constants in the header, a free-port finder, moving the program's home folder, and
 * FtpServerProcess. FtpServerProcess runs scripts/ftpserver.py as one child QProcess at a time.
 * start() replaces any process that has finished, stop() ends the process and keeps its output,
 * and output() adds whatever has been printed since.
 */
#include "testservices.h"

#include "journal/localjournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

namespace TestServices {

bool strict()
{
    // Only the exact value "true" counts; unset or any other value means not strict.
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool reachable(int port, int timeoutMs)
{
    QTcpSocket s;
    s.connectToHost(QString::fromLatin1(host), quint16(port));
    return s.waitForConnected(timeoutMs);
}

QString ftpServerScript()
{
    return QStringLiteral(TELVIR_SOURCE_DIR "/scripts/ftpserver.py");
}

QString firebirdDatabase(const QString &fileName)
{
    return QString::fromLatin1(host) + QLatin1Char(':') + QString::fromLatin1(firebirdDataDir) + QLatin1Char('/')
           + fileName;
}

QString sshHostKeyFingerprint()
{
    QFile f(QString::fromLatin1(sshHostKeyFile));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

int freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress(QString::fromLatin1(host)), 0))
        return -1;
    // Port 0 lets the system pick a port. The port is released as s goes out of scope, and -1
    // means listening failed.
    return s.serverPort();
}

FtpServerProcess::FtpServerProcess(int port, const QString &root, const QString &user, const QString &password)
    : m_port(port), m_root(root), m_user(user), m_password(password)
{
}

FtpServerProcess::~FtpServerProcess()
{
    stop();
}

bool FtpServerProcess::start(int timeoutMs)
{
    // A running server is left as it is, so new extra arguments take effect only after stop().
    if (running())
        return true;
    QDir().mkpath(m_root);
    delete m_proc;
    m_proc = new QProcess;
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->start(QString::fromLatin1(ftpPython),
                  QStringList{ftpServerScript(), QStringLiteral("--host"), QString::fromLatin1(host),
                              QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--root"), m_root,
                              QStringLiteral("--user"), m_user, QStringLiteral("--password"), m_password,
                              QStringLiteral("--quiet")}
                      + m_extra);
    if (!m_proc->waitForStarted(timeoutMs))
        return false;
    QElapsedTimer t;
    t.start();
    // A process that exits fails at once. Otherwise each round tries a 200 ms connection and then
    // waits up to 100 ms on the process.
    while (t.elapsed() < timeoutMs) {
        if (m_proc->state() != QProcess::Running)
            return false;
        if (reachable(m_port, 200))
            return true;
        m_proc->waitForFinished(100);
    }
    return false;
}

void FtpServerProcess::stop()
{
    if (!m_proc)
        return;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        // The process gets up to 5 s to end after SIGTERM, then up to 2 s after SIGKILL.
        if (!m_proc->waitForFinished(5000)) {
            m_proc->kill();
            m_proc->waitForFinished(2000);
        }
    }
    // The output is collected before the process is deleted, so output() still returns it after
    // stop().
    m_output += QString::fromLocal8Bit(m_proc->readAll());
    delete m_proc;
    m_proc = nullptr;
}

bool FtpServerProcess::running() const
{
    return m_proc && m_proc->state() == QProcess::Running;
}

QString FtpServerProcess::output() const
{
    // Reading drains the process buffer, which is why m_output is mutable: each call adds only
    // what has arrived since the last one.
    if (m_proc)
        m_output += QString::fromLocal8Bit(m_proc->readAll());
    return m_output;
}

void useHome(const QString &dir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dir)
    QDir(LocalJournal::folderPath()).removeRecursively();
#else
    qputenv("HOME", dir.toUtf8());
#endif
    const QString journal = LocalJournal::folderPath();
    // Removes a plain file at the journal's path, so a blocked folder does not carry over into the
    // next test.
    if (QFileInfo(journal).isFile())
        QFile::remove(journal); // left by blockJournalFolder()
}

void blockJournalFolder()
{
    const QString journal = LocalJournal::folderPath();
    QDir(journal).removeRecursively();
    QFile blocker(journal);
    // Opening for writing creates an empty file at the folder's path, which stops the journal
    // folder being made there.
    blocker.open(QIODevice::WriteOnly);
}

} // namespace TestServices
