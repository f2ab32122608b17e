/*
 * Runs the SSH port-forward client inside the XProcess thread and keeps it running. run() creates
 * the QProcess and a single-shot restart timer on its own stack, wires their signals and enters
 * the event loop; startClient() checks the client's version, picks a free local port, writes the
 * password file and launches the client. readClientOutput() splits the client's stderr into lines
 * for clientLine(), which marks the link up when the client reports its forward on the chosen
 * port, or moves to another port when that forward failed. onFinished() receives each exit,
 * including failed starts, and schedules the next startClient() with a backoff. Host, settings and
 * backoff values are read under m_mutex; the rest is touched only from the tunnel thread.
 */
#include "sources/unistream/xprocess.h"

#include "core/owneronly.h"

#include "platform/platform.h"
#include "core/xsettings.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTimer>

namespace {
// Limit for the "-V" probe, applied separately to its start and to its finish.
constexpr int versionWaitMs = 5000;
} // namespace

XProcess::XProcess(QObject *parent)
    : QThread(parent)
{
}

XProcess::~XProcess()
{
    // Ends the thread and the client and waits for both, so run() is over before the members it
    // uses are destroyed.
    stop();
}

void XProcess::setHost(const QString &host)
{
    QMutexLocker lock(&m_mutex);
    m_host = host;
}

void XProcess::setSettings(const XSettings *settings)
{
    QMutexLocker lock(&m_mutex);
    m_settings = settings;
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
    // quit() ends exec() in run(), whose cleanup then ends the client; wait() blocks until that
    // cleanup is done.
    if (!isRunning())
        return;
    quit();
    wait();
}

// With port 33050 and host "db", the forward is "-L 33050:db:3050", so the gateway connects to
// port 3050 of db.
QStringList XProcess::clientArguments(const XSettings &s, const QString &host, quint16 port,
                                      const QString &passwordFile)
{
    // -v: the client says when its forward listens (see clientLine()).
    QStringList args{QStringLiteral("-ssh"), QStringLiteral("-batch"), QStringLiteral("-v"), QStringLiteral("-L"),
                     QStringLiteral("%1:%2:%3").arg(port).arg(host).arg(remotePort),
                     QStringLiteral("-N"), QStringLiteral("-P"), QString::number(s.tunnelPort)};
    // A client in batch mode refuses a gateway whose key it has not cached.
    if (!s.tunnelHostKey.trimmed().isEmpty())
        args << QStringLiteral("-hostkey") << s.tunnelHostKey.trimmed();
    // A key file takes precedence; the password file is passed only without one, which matches
    // when startClient() writes that file.
    if (!s.tunnelKeyFile.trimmed().isEmpty())
        args << QStringLiteral("-i") << s.tunnelKeyFile.trimmed();
    else
        args << QStringLiteral("-pwfile") << passwordFile;
    args << QStringLiteral("%1@%2").arg(s.tunnelLogin, s.tunnelHost);
    return args;
}

QVersionNumber XProcess::clientVersion(const QString &versionOutput)
{
    // Takes only major and minor: "Release 0.81.1" gives 0.81, and pre-releases count as well.
    static const QRegularExpression release(QStringLiteral("\\b(?:Release|Pre-release) (\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = release.match(versionOutput);
    if (!m.hasMatch())
        return {};
    return QVersionNumber(m.captured(1).toInt(), m.captured(2).toInt());
}

void XProcess::run()
{
    qDebug() << "virtual void XProcess::run()" << "Старт туннеля";
    {
        QMutexLocker lock(&m_mutex);
        // Each start of the thread begins the backoff again from the first delay.
        nextDelayMs = m_firstDelayMs;
    }

    // Created here, the client and timer belong to this thread and get their signals in it;
    // process and restartTimer point to them only while run() is active and are reset to null at
    // its end.
    QProcess client;
    QTimer restart;
    restart.setSingleShot(true);
    process = &client;
    restartTimer = &restart;
    stderrBuffer.clear();
    reported.clear();
    avoidPort = 0;
    restartAtOnce = false;

    // With &client as context, the lambdas run in this thread and stop being called once the
    // client is gone.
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
    connect(&client, &QProcess::readyReadStandardError, &client, [this] { readClientOutput(); });
    // Standard output is read and dropped so it does not pile up.
    connect(&client, &QProcess::readyReadStandardOutput, &client,
            [this] { process->readAllStandardOutput(); });
    connect(&restart, &QTimer::timeout, &client, [this] { startClient(); });

    startClient();
    exec();

    restart.stop();
    // Disconnecting before ending the client keeps its exit from reaching onFinished() and arming
    // a restart.
    client.disconnect(); // no restart on the way out
    Platform::endProcess(client);
    dropPasswordFile();
    m_linkUp = false;
    m_pid = 0;
    process = nullptr;
    restartTimer = nullptr;
}

// A program that passed is remembered and not probed again; one that fails is probed again on
// every start. A probe that does not finish within the limit is ended and its output so far is
// used.
QString XProcess::checkClientVersion(const QString &program)
{
    if (program == checkedProgram)
        return QString();
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(program, {QStringLiteral("-V")}, QIODevice::ReadOnly);
    if (!probe.waitForStarted(versionWaitMs))
        return QStringLiteral("Не удалось запустить программу SSH туннеля %1: %2").arg(program, probe.errorString());
    if (!probe.waitForFinished(versionWaitMs))
        Platform::endProcess(probe);
    const QString output = QString::fromLocal8Bit(probe.readAll());
    const QVersionNumber version = clientVersion(output);
    // An older client takes the password only on its command line, where
    // any user of the computer can read it.
    if (version.isNull() || version < minimumClientVersion()) {
        qDebug() << "QString XProcess::checkClientVersion()" << program << "-V:" << output.trimmed();
        return QStringLiteral("Программа SSH туннеля %1 версии %2 не подходит: нужна версия %3 или новее.")
            .arg(program, version.isNull() ? QStringLiteral("(неизвестной)") : version.toString(),
                 minimumClientVersion().toString());
    }
    checkedProgram = program;
    return QString();
}

// Only AddressInUseError counts as taken; any other failure to listen, such as a missing IPv6
// loopback, does not keep a port from being used.
quint16 XProcess::choosePort()
{
    // Free on both loopback addresses: the client listens on both.
    const auto takenBySomeone = [](quint16 port) {
        for (const QHostAddress &a : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
            QTcpServer probe;
            if (!probe.listen(a, port) && probe.serverError() == QAbstractSocket::AddressInUseError)
                return true;
        }
        return false;
    };
    if (avoidPort != localPort && !takenBySomeone(localPort))
        return localPort;
    // Sent each time the first-choice port is skipped, including when it was only avoided after a
    // failed forward; reportError() sends each text once until it is cleared.
    reportError(QStringLiteral("Порт %1 на этом компьютере занят другой программой: подключение к БД "
                               "через него не выполняется, SSH туннель открыт на другом порту.")
                    .arg(localPort));
    // Asks the system for an ephemeral loopback port up to 10 times and skips avoidPort and ports
    // busy on either address; 0 means no port was found.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            break;
        const quint16 port = probe.serverPort();
        // Closed before the test so this probe itself does not make the port look taken.
        probe.close();
        if (port != avoidPort && !takenBySomeone(port))
            return port;
    }
    return 0;
}

bool XProcess::writePasswordFile(const QString &password)
{
    // An earlier file is removed first; each failure below removes the new file too, so a false
    // return leaves none.
    dropPasswordFile();
    passwordFile = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/telvir-tunnel-XXXXXX"));
    if (!passwordFile->open()) {
        qCritical() << "bool XProcess::writePasswordFile()" << passwordFile->errorString();
        passwordFile.reset();
        return false;
    }
    // Set before the password is in it.
    if (!OwnerOnly::restrict(passwordFile->fileName())) {
        qCritical() << "bool XProcess::writePasswordFile()" << "the password file cannot be made owner-only";
        passwordFile.reset();
        return false;
    }
    const QByteArray bytes = password.toLocal8Bit();
    const bool written = passwordFile->write(bytes) == bytes.size() && passwordFile->flush();
    // Closing keeps the file on disk: it is removed only when the QTemporaryFile is destroyed in
    // dropPasswordFile().
    passwordFile->close();
    if (!written) {
        qCritical() << "bool XProcess::writePasswordFile()" << passwordFile->errorString();
        dropPasswordFile();
    }
    return written;
}

void XProcess::dropPasswordFile()
{
    passwordFile.reset(); // removes the file
}

void XProcess::startClient()
{
    // Without given settings a fresh XSettings is read from the file on each start, so edits to it
    // apply at the next restart.
    const XSettings *given = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        given = m_settings;
    }
    std::unique_ptr<XSettings> fromFile;
    if (!given) {
        fromFile = std::make_unique<XSettings>();
        fromFile->readSettings();
    }
    const XSettings &s = given ? *given : *fromFile;
    const QString target = host();
    stderrBuffer.clear();
    restartAtOnce = false;
    // Started before the checks below, so a start that fails early also counts as a quick exit in
    // onFinished() and lengthens the pause.
    clientAge.start();

    const QString refused = checkClientVersion(s.tunnelProgram);
    if (!refused.isEmpty()) {
        reportError(refused);
        onFinished(-1);
        return;
    }
    const quint16 port = choosePort();
    // The port to avoid applies to this one choice only.
    avoidPort = 0;
    if (port == 0) {
        qCritical() << "void XProcess::startClient()" << "no free local port";
        onFinished(-1);
        return;
    }
    m_port = port;
    const bool withKey = !s.tunnelKeyFile.trimmed().isEmpty();
    if (!withKey && !writePasswordFile(s.tunnelPassword)) {
        onFinished(-1);
        return;
    }

    qDebug() << "void XProcess::startClient()" << s.tunnelProgram << "->"
             << QStringLiteral("%1@%2:%3").arg(s.tunnelLogin, s.tunnelHost).arg(s.tunnelPort)
             << "forward" << port << "to" << target << (withKey ? "key" : "password");
    process->setProgram(s.tunnelProgram);
    process->setArguments(clientArguments(s, target, port, withKey ? QString() : passwordFile->fileName()));
    // A client that cannot be started reaches onFinished() through errorOccurred.
    process->start(QIODevice::ReadWrite);
}

void XProcess::onStarted()
{
    m_pid = process ? process->processId() : 0;
    qDebug() << "void XProcess::onStarted()" << "pid" << m_pid << "port" << m_port;
}

void XProcess::readClientOutput()
{
    // A trailing partial line stays in stderrBuffer until its newline arrives; startClient()
    // clears it.
    stderrBuffer += process->readAllStandardError();
    int end;
    while ((end = stderrBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(stderrBuffer.left(end)).trimmed();
        stderrBuffer.remove(0, end + 1);
        if (!line.isEmpty())
            clientLine(line);
    }
}

void XProcess::clientLine(const QString &line)
{
    // "Local port 33050 forwarding to db:3050" marks the link up; with a trailing "failed..." the
    // second group is not empty.
    static const QRegularExpression forward(QStringLiteral("^Local port (\\d+) forwarding to \\S+( failed.*)?$"));
    const QRegularExpressionMatch m = forward.match(line);
    if (!m.hasMatch()) {
        // -v makes the client talkative; its complaints still stand out.
        static const QRegularExpression trouble(QStringLiteral("FATAL|[Ee]rror|[Uu]nable|[Dd]enied|[Ff]ailed"));
        if (trouble.match(line).hasMatch())
            qWarning() << "void XProcess::clientLine()" << line;
        else
            qDebug() << "void XProcess::clientLine()" << line;
        // Logged in: the client has read its password file.
        if (line == QLatin1String("Access granted"))
            dropPasswordFile();
        return;
    }
    const quint16 port = m_port;
    // A forward on a port other than the one this client was given is only logged.
    if (m.captured(1).toUInt() != port) {
        qWarning() << "void XProcess::clientLine()" << line;
        return;
    }
    if (!m.captured(2).isEmpty()) {
        // Taken between the check and the client's start: another port.
        qCritical() << "void XProcess::clientLine()" << line;
        // The kill leads to onFinished(), where restartAtOnce skips the pause and avoidPort makes
        // choosePort() take another port.
        avoidPort = port;
        restartAtOnce = true;
        process->kill();
        return;
    }
    dropPasswordFile();
    // Cleared only on the first-choice port, so the errors about it can be sent again if it is
    // lost later.
    if (port == localPort)
        reported.clear();
    m_linkUp = true;
    qDebug() << "void XProcess::clientLine()" << "SSH соединение установлено." << line;
    emit sigLinkIsUp();
}

void XProcess::reportError(const QString &text)
{
    qCritical() << "XProcess" << text;
    if (reported.contains(text))
        return;
    reported << text;
    emit sigTunnelError(text);
}

void XProcess::onFinished(int x)
{
    // With the defaults, clients dying within 10 s of their start wait 1000, then 2000, 4000 ms
    // and so on up to 60000; one that lived longer restarts at once and resets the next pause to
    // 1000.
    dropPasswordFile();
    m_linkUp = false;
    m_pid = 0;
    emit sigLinkIsDown();
    qCritical() << "void XProcess::onFinished(int)" << "SSH соединение с БД прервано. Перезапуск..."
                << x;

    // A client that lived a while is restarted at once; one that dies right
    // after its start (refused login, unknown host key) waits longer each time.
    int delay = 0;
    if (!restartAtOnce) {
        QMutexLocker lock(&m_mutex);
        if (clientAge.isValid() && clientAge.elapsed() < m_quickExitMs) {
            delay = nextDelayMs;
            nextDelayMs = qMin(nextDelayMs * 2, m_maxDelayMs);
        } else {
            nextDelayMs = m_firstDelayMs;
        }
    }
    restartAtOnce = false;
    restartTimer->start(delay);
}
