#include "sources/unistream/xprocess.h"

#include "platform/platform.h"
#include "core/xsettings.h"

#include <QDebug>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

XProcess::XProcess(QObject *parent)
    : QThread(parent)
{
}

XProcess::~XProcess()
{
    stop();
}

void XProcess::setHost(const QString &host)
{
    QMutexLocker lock(&m_mutex);
    m_host = host;
}

QString XProcess::host() const
{
    QMutexLocker lock(&m_mutex);
    return m_host;
}

void XProcess::setRestartBackoff(int firstMs, int maxMs, int quickExitMs)
{
    QMutexLocker lock(&m_mutex);
    m_firstDelayMs = firstMs;
    m_maxDelayMs = maxMs;
    m_quickExitMs = quickExitMs;
}

void XProcess::stop()
{
    if (!isRunning())
        return;
    quit();
    wait();
}

QStringList XProcess::clientArguments(const XSettings &s, const QString &host)
{
    QStringList args{QStringLiteral("-ssh"), QStringLiteral("-batch"), QStringLiteral("-L"),
                     QStringLiteral("%1:%2:%3").arg(localPort).arg(host).arg(remotePort),
                     QStringLiteral("-N"), QStringLiteral("-P"), QString::number(s.tunnelPort)};
    // A client in batch mode refuses a gateway whose key it has not cached.
    if (!s.tunnelHostKey.trimmed().isEmpty())
        args << QStringLiteral("-hostkey") << s.tunnelHostKey.trimmed();
    args << QStringLiteral("%1@%2").arg(s.tunnelLogin, s.tunnelHost)
         << QStringLiteral("-pw") << s.tunnelPassword;
    return args;
}

void XProcess::run()
{
    qDebug() << "virtual void XProcess::run()" << "Старт туннеля";
    {
        QMutexLocker lock(&m_mutex);
        nextDelayMs = m_firstDelayMs;
    }

    QProcess client;
    QTimer restart;
    QTimer probe;
    restart.setSingleShot(true);
    probe.setInterval(100);
    process = &client;
    restartTimer = &restart;
    probeTimer = &probe;

    connect(&client, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &client,
            [this](int code) { onFinished(code); });
    connect(&client, &QProcess::started, &client, [this] { onStarted(); });
    connect(&client, &QProcess::errorOccurred, &client, [this](QProcess::ProcessError e) {
        // A client that cannot be started emits no finished(); treat it as an exit.
        if (e == QProcess::FailedToStart) {
            qCritical() << "virtual void XProcess::run()" << "Не удалось запустить"
                        << process->program() << process->errorString();
            onFinished(-1);
        }
    });
    connect(&client, &QProcess::readyReadStandardError, &client, [this] {
        const QString text = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
        if (!text.isEmpty())
            qWarning() << "virtual void XProcess::run()" << text;
    });
    connect(&client, &QProcess::readyReadStandardOutput, &client,
            [this] { process->readAllStandardOutput(); });
    connect(&restart, &QTimer::timeout, &client, [this] { startClient(); });
    connect(&probe, &QTimer::timeout, &client, [this] { probeLink(); });

    startClient();
    exec();

    probe.stop();
    restart.stop();
    client.disconnect(); // no restart on the way out
    Platform::endProcess(client);
    m_linkUp = false;
    m_pid = 0;
    process = nullptr;
    restartTimer = nullptr;
    probeTimer = nullptr;
}

void XProcess::startClient()
{
    XSettings s;
    s.readSettings();
    const QString target = host();
    qDebug() << "void XProcess::startClient()" << s.tunnelProgram << "->"
             << QStringLiteral("%1@%2:%3").arg(s.tunnelLogin, s.tunnelHost).arg(s.tunnelPort)
             << "forward" << localPort << "to" << target;
    process->setProgram(s.tunnelProgram);
    process->setArguments(clientArguments(s, target));
    clientAge.start();
    process->start(QIODevice::ReadWrite);
}

void XProcess::onStarted()
{
    m_pid = process ? process->processId() : 0;
    qDebug() << "void XProcess::onStarted()" << "SSH соединение установлено.";
    probeTimer->start();
}

void XProcess::probeLink()
{
    if (!process || process->state() != QProcess::Running) {
        probeTimer->stop();
        return;
    }
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), localPort);
    if (!socket.waitForConnected(100))
        return;
    socket.abort();
    probeTimer->stop();
    m_linkUp = true;
    emit sigLinkIsUp();
}

void XProcess::onFinished(int x)
{
    probeTimer->stop();
    m_linkUp = false;
    m_pid = 0;
    emit sigLinkIsDown();
    qCritical() << "void XProcess::onFinished(int)" << "SSH соединение с БД прервано. Перезапуск..."
                << x;

    // A client that lived a while is restarted at once; one that dies right
    // after its start (refused login, unknown host key) waits longer each time.
    int delay = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (clientAge.isValid() && clientAge.elapsed() < m_quickExitMs) {
            delay = nextDelayMs;
            nextDelayMs = qMin(nextDelayMs * 2, m_maxDelayMs);
        } else {
            nextDelayMs = m_firstDelayMs;
        }
    }
    restartTimer->start(delay);
}
