/*
 * Keeps every Qt message in a list guarded by g_mutex, through a handler that install() puts in
 * place and uninstall() removes, and can hand each message on to the handler it replaced. clear()
 * and linesWith() use the same mutex.
 */
#include "common/logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace LogCapture {

namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_passOn = true;

void keep(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_mutex);
        g_lines << text;
    }
    // The lock is already released here, so the previous handler never runs while the list is
    // held.
    if (g_passOn && g_previous)
        g_previous(type, context, text);
}

} // namespace

void install(bool passOn)
{
    g_passOn = passOn;
    g_previous = qInstallMessageHandler(keep);
}

void uninstall()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

void clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

QStringList linesWith(const QString &part)
{
    QMutexLocker lock(&g_mutex);
    return g_lines.filter(part);
}

} // namespace LogCapture
