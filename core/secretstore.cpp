/*
 * Keeps every password the credential store gave in one process-wide cache behind a single mutex.
 * An Access holds that mutex for its whole life. Its constructor reads the store at most once per
 * backend, and state(), find(), write() and remove() then work on the cache. setBackend() clears
 * the cache so that the next Access reads again. A failed read, write or remove switches the
 * process to file mode until then.
 */
#include "core/secretstore.h"

#include <QDebug>
#include <QMutex>

namespace SecretStore {

namespace {

struct Cache
{
    QMutex mutex;
    bool hasBackend = false;
    Backend backend;
    bool loaded = false;
    bool available = false;
    QHash<QString, QString> values;
};

Cache &cache()
{
    static Cache c;
    return c;
}

// Said once per process: from here on passwords stay in the file.
void fallBackToFile(Cache &c, const QString &why)
{
    // Already in file mode: return without warning again.
    if (!c.available && c.loaded)
        return;
    // What the store gave stays: a password it holds and the file lacks
    // still reads as stored for the rest of the process.
    c.loaded = true;
    c.available = false;
    qWarning().noquote() << QStringLiteral("Хранилище паролей недоступно (%1): пароли хранятся в файле "
                                           "настроек, доступном только его владельцу")
                                .arg(why);
}

} // namespace

void setBackend(Backend backend)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.backend = std::move(backend);
    c.hasBackend = true;
    c.loaded = false;
    c.available = false;
    c.values.clear();
}

Access::Access(const QStringList &names)
    : m_lock(&cache().mutex)
{
    Cache &c = cache();
    // The lock is held even when nothing is read, so later calls on this Access still run under
    // it.
    if (!c.hasBackend || c.loaded)
        return;
    QHash<QString, QString> found;
    QString why;
    if (c.backend.read && c.backend.read(names, found, why)) {
        c.loaded = true;
        c.available = true;
        c.values = found;
    } else {
        fallBackToFile(c, why);
    }
}

Access::State Access::state() const
{
    // No lock is taken here: the Access's own lock, held since construction, guards the cache.
    const Cache &c = cache();
    if (!c.hasBackend)
        return NoBackend;
    return c.available ? InStore : InFile;
}

bool Access::find(const QString &name, QString &value) const
{
    const Cache &c = cache();
    const auto it = c.values.constFind(name);
    if (it == c.values.constEnd())
        return false;
    value = *it;
    return true;
}

bool Access::write(const QString &name, const QString &value)
{
    Cache &c = cache();
    if (state() != InStore)
        return false;
    QString why;
    if (!c.backend.write || !c.backend.write(name, value, why)) {
        fallBackToFile(c, why);
        return false;
    }
    // The cache changes only after the store accepted the value, so find() mirrors the store.
    c.values.insert(name, value);
    return true;
}

bool Access::remove(const QString &name)
{
    Cache &c = cache();
    if (state() != InStore)
        return false;
    QString why;
    if (!c.backend.remove || !c.backend.remove(name, why)) {
        fallBackToFile(c, why);
        return false;
    }
    c.values.remove(name);
    return true;
}

} // namespace SecretStore
