#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class QProcess;
class QTimer;
class XSettings;

// The SSH port forward to the Unistream database server: keeps the client
// named by Tunnel/program running, listening on 127.0.0.1:33050 and
// forwarding to port 3050 of host() as seen from the gateway of the Tunnel
// settings.
//
// The client lives in this thread's event loop: start() launches it,
// a client that exits is started again (at once after a long life, with a
// growing pause when it dies right after its start), stop() ends the loop
// and the client that this object started, nothing else.
class XProcess : public QThread
{
    Q_OBJECT
public:
    static constexpr quint16 localPort = 33050;
    static constexpr quint16 remotePort = 3050;

    explicit XProcess(QObject *parent = nullptr);
    ~XProcess() override;

    // The database host to forward to; set before start().
    void setHost(const QString &host);
    QString host() const;

    // Ends the client and the thread; waits for both. Harmless when idle.
    void stop();

    // True once the forward accepts connections, false after the client exited.
    bool isLinkUp() const { return m_linkUp; }
    // PID of the running client, 0 when there is none.
    qint64 clientPid() const { return m_pid; }

    // Pause before restarting a client that died within quickExitMs of its
    // start: firstMs, doubling up to maxMs. Tests shorten these.
    void setRestartBackoff(int firstMs, int maxMs, int quickExitMs);

    // Arguments of the client for host, from the Tunnel settings in s.
    static QStringList clientArguments(const XSettings &s, const QString &host);

signals:
    void sigLinkIsDown();
    void sigLinkIsUp();

public slots:
    // Both run in this thread, driven by the client process.
    void onFinished(int x);
    void onStarted();

protected:
    void run() override;

private:
    void startClient();
    void probeLink();

    // Touched only from the tunnel thread while it runs.
    QProcess *process = nullptr;
    QTimer *restartTimer = nullptr;
    QTimer *probeTimer = nullptr;
    QElapsedTimer clientAge;
    int nextDelayMs = 0;

    mutable QMutex m_mutex; // guards m_host and the backoff values
    QString m_host;
    int m_firstDelayMs = 1000;
    int m_maxDelayMs = 60000;
    int m_quickExitMs = 10000;

    std::atomic<bool> m_linkUp{false};
    std::atomic<qint64> m_pid{0};
};
