/*
 * Builds a connection name from a prefix and a millisecond stamp that strictly rises across
 * threads: a stamp not past the last becomes the last plus one.
 */
#include "core/connectionname.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>

QString freshConnectionName(const QString &prefix)
{
    static std::atomic<qint64> last{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 prev = last.load();
    qint64 next;
    do {
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return prefix + QString::number(next);
}
