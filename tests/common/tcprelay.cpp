/*
 * Two loopback test servers. Each runs its sockets on a private thread through a context QObject
 * moved to that thread. TcpBlackHole accepts connections and answers nothing until its hold time
 * ends. TcpRelay joins each accepted client to a new connection to the target port and copies
 * bytes both ways. Work on the thread is queued with BlockingQueuedConnection, so start() and
 * stop() return only after the thread has done it. Servers and sockets are children of the
 * context, so deleting the context ends them all.
 */
#include "common/tcprelay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

TcpBlackHole::TcpBlackHole(int holdMs)
    : m_holdMs(holdMs)
{
    m_thread.setObjectName(QStringLiteral("TcpBlackHole"));
}

TcpBlackHole::~TcpBlackHole()
{
    if (m_context)
        m_context->deleteLater(); // on its thread, at the latest as the thread finishes
    m_thread.quit();
    m_thread.wait();
}

bool TcpBlackHole::start(quint16 port)
{
    // A second start() does nothing and reports whether the first one got a port.
    if (m_context)
        return m_port != 0;
    // The thread must be running before the blocking invoke below, or the call would wait on an
    // event loop that never turns.
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_context,
        [this, port] {
            auto *server = new QTcpServer(m_context);
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
                // Taken but never read nor answered: the peer waits for a reply.
                while (QTcpSocket *s = server->nextPendingConnection()) {
                    s->setParent(m_context);
                    ++m_accepted;
                }
            });
            // If listening fails, m_port stays 0 and start() returns false.
            if (!server->listen(QHostAddress::LocalHost, port))
                return;
            m_port = server->serverPort();
            // The hold time counts from when listening begins. When it ends, the server stops
            // listening and every kept connection is aborted.
            QTimer::singleShot(m_holdMs, m_context, [this, server] {
                server->close();
                for (QTcpSocket *s : m_context->findChildren<QTcpSocket *>())
                    s->abort();
            });
        },
        Qt::BlockingQueuedConnection);
    return m_port != 0;
}

TcpRelay::TcpRelay(quint16 target)
    : m_target(target)
{
    m_thread.setObjectName(QStringLiteral("TcpRelay"));
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
}

TcpRelay::~TcpRelay()
{
    // stop() clears the servers and sockets on their own thread before the context is queued for
    // deletion.
    stop();
    m_context->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

bool TcpRelay::start()
{
    // Capturing this local by reference works because the blocking invoke returns only after the
    // lambda has run.
    bool listening = false;
    QMetaObject::invokeMethod(
        m_context,
        [this, &listening] {
            auto *server = new QTcpServer(m_context);
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
                while (QTcpSocket *in = server->nextPendingConnection()) {
                    in->setParent(m_context);
                    auto *out = new QTcpSocket(m_context);
                    // Copies what one side receives to the other while the other is connected, and
                    // disconnects the other side when one side disconnects. It is applied in both
                    // directions below.
                    const auto pass = [](QTcpSocket *from, QTcpSocket *to) {
                        QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] {
                            if (to->state() == QAbstractSocket::ConnectedState)
                                to->write(from->readAll());
                        });
                        QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
                    };
                    pass(in, out);
                    pass(out, in);
                    // What the client sent before the far side answered goes once it does.
                    QObject::connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
                    // If the target cannot be reached, the client is aborted, so it sees the
                    // failure at once.
                    QObject::connect(out, &QTcpSocket::errorOccurred, in, [in] { in->abort(); });
                    out->connectToHost(QHostAddress::LocalHost, m_target);
                }
            });
            // m_port is 0 the first time, so the system picks a free port. Later calls listen
            // again on the port chosen then.
            listening = server->listen(QHostAddress::LocalHost, m_port);
            if (listening)
                m_port = server->serverPort();
            else
                delete server;
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

void TcpRelay::stop()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            for (QTcpServer *server : m_context->findChildren<QTcpServer *>())
                delete server;
            // Each socket is aborted at once and then deleted by the thread's event loop.
            for (QTcpSocket *s : m_context->findChildren<QTcpSocket *>()) {
                s->abort();
                s->deleteLater();
            }
        },
        Qt::BlockingQueuedConnection);
}
