#pragma once

#include <QThread>

#include <atomic>

// A loopback TCP server that hangs: for holdMs after start() it accepts
// connections and answers nothing, then closes them and stops listening, so
// later connections are refused. It runs on its own thread, so it keeps
// accepting while the thread that made it is blocked.
class TcpBlackHole
{
public:
    explicit TcpBlackHole(int holdMs = 60000);
    ~TcpBlackHole();
    TcpBlackHole(const TcpBlackHole &) = delete;
    TcpBlackHole &operator=(const TcpBlackHole &) = delete;

    // Listens on 127.0.0.1 on port, or on a free one when port is 0;
    // false when it cannot.
    bool start(quint16 port = 0);
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    const int m_holdMs;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread; owns the server and its connections
    quint16 m_port = 0;
    std::atomic<int> m_accepted{0};
};

// A loopback TCP relay: connections to 127.0.0.1:port() are passed on to
// 127.0.0.1:target, byte for byte. stop() drops them all and stops
// listening, as a server that went away; start() again listens on the same
// port. Runs on its own thread, like TcpBlackHole.
class TcpRelay
{
public:
    explicit TcpRelay(quint16 target);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // Listens on a free port the first time, on the same one after stop();
    // false when it cannot.
    bool start();
    void stop();
    quint16 port() const { return m_port; }

private:
    const quint16 m_target;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread; owns the server and the connections
    quint16 m_port = 0;
};
