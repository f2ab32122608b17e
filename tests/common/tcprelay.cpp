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
    if (m_context)
        return m_port != 0;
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
            if (!server->listen(QHostAddress::LocalHost, port))
                return;
            m_port = server->serverPort();
            QTimer::singleShot(m_holdMs, m_context, [this, server] {
                server->close();
                for (QTcpSocket *s : m_context->findChildren<QTcpSocket *>())
                    s->abort();
            });
        },
        Qt::BlockingQueuedConnection);
    return m_port != 0;
}
