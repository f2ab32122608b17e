#include "testservices.h"

#include <QTcpSocket>

namespace TestServices {

bool strict()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool reachable(int port, int timeoutMs)
{
    QTcpSocket s;
    s.connectToHost(QString::fromLatin1(host), quint16(port));
    return s.waitForConnected(timeoutMs);
}

} // namespace TestServices
