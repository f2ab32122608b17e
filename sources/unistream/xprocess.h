#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVersionNumber>

#include <atomic>
#include <memory>

class QProcess;
class QTemporaryFile;
class QTimer;
class XSettings;

// The SSH port forward to the Unistream database server: keeps the client
// named by Tunnel/program running, listening on 127.0.0.1:currentLocalPort()
// (33050 when free) and forwarding to port 3050 of host() as seen from the
// gateway of the Tunnel settings.
//
// The link counts as up only once this object's own client reports that it
// listens on the local port: a listener that another program put there is
// never taken for the tunnel (it is reported, and another port is used).
// The password reaches the client in an owner-only file, never on its
// command line, and the file is gone once the session is up.
//
// The client lives in this thread's event loop: start() launches it,
// a client that exits is started again (at once after a long life, with a
// growing pause when it dies right after its start), stop() ends the loop
// and the client that this object started, nothing else.
class XProcess : public QThread
{
    Q_OBJECT
public:
    // The local port tried first.
    static constexpr quint16 localPort = 33050;
    static constexpr quint16 remotePort = 3050;

    explicit XProcess(QObject *parent = nullptr);
    ~XProcess() override;

    // The oldest client that takes its password from a file (-pwfile).
    static QVersionNumber minimumClientVersion() { return QVersionNumber(0, 77); }

    // The database host to forward to; set before start().
    void setHost(const QString &host);
    QString host() const;

    // The Tunnel values come from settings (held in memory, not owned, alive
    // as long as the tunnel runs) instead of the file; null: the file.
    void setSettings(const XSettings *settings);

    // Ends the client and the thread; waits for both. Harmless when idle.
    void stop();

    // True once the client reported its forward listening, false after it exited.
    bool isLinkUp() const { return m_linkUp; }
    // The local port of the forward: where the database connection goes.
    quint16 currentLocalPort() const { return m_port; }
    // PID of the running client, 0 when there is none.
    qint64 clientPid() const { return m_pid; }

    // Pause before restarting a client that died within quickExitMs of its
    // start: firstMs, doubling up to maxMs. Tests shorten these.
    void setRestartBackoff(int firstMs, int maxMs, int quickExitMs);

    // Arguments of the client forwarding 127.0.0.1:port to host, from the
    // Tunnel settings in s. The password is read from passwordFile; with a
    // key file set, the key is used instead.
    static QStringList clientArguments(const XSettings &s, const QString &host, quint16 port,
                                       const QString &passwordFile);

    // The version in the output of "<client> -V" ("plink: Release 0.78"),
    // null when it names none.
    static QVersionNumber clientVersion(const QString &versionOutput);

signals:
    void sigLinkIsDown();
    void sigLinkIsUp();
    // A fault the cashier has to know of (a client too old, a foreign
    // listener on the tunnel's port). Each text is sent once until the link
    // comes up on the first-choice port.
    void sigTunnelError(QString text);

public slots:
    // Both run in this thread, driven by the client process.
    void onFinished(int x);
    void onStarted();

protected:
    void run() override;

private:
    void startClient();
    QString checkClientVersion(const QString &program);
    quint16 choosePort();
    bool writePasswordFile(const QString &password);
    void dropPasswordFile();
    void readClientOutput();
    void clientLine(const QString &line);
    void reportError(const QString &text);

    // Touched only from the tunnel thread while it runs.
    QProcess *process = nullptr;
    QTimer *restartTimer = nullptr;
    QElapsedTimer clientAge;
    int nextDelayMs = 0;
    std::unique_ptr<QTemporaryFile> passwordFile;
    QByteArray stderrBuffer;
    QString checkedProgram;     // the client whose version passed
    QStringList reported;       // texts sent with sigTunnelError
    quint16 avoidPort = 0;      // the port a client just failed to listen on
    bool restartAtOnce = false; // the client was ended to move to another port

    mutable QMutex m_mutex; // guards m_host, m_settings and the backoff values
    QString m_host;
    const XSettings *m_settings = nullptr;
    int m_firstDelayMs = 1000;
    int m_maxDelayMs = 60000;
    int m_quickExitMs = 10000;

    std::atomic<bool> m_linkUp{false};
    std::atomic<quint16> m_port{localPort};
    std::atomic<qint64> m_pid{0};
};
