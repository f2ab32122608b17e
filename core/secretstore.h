#pragma once

#include <QHash>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <functional>

// Where the settings' passwords rest. core reaches no credential store of
// the operating system (on Linux that takes D-Bus): platform/ hands one in
// at start (Platform::useSecretStore()) and XSettings goes through it.
//
// The store is read once per process and kept in a process-wide map, so the
// many reads of the settings from every thread cost a lock and a copy;
// a save writes through to the store and the map.
namespace SecretStore {

// The operating system's credential store. Every call may block for a
// bounded time; none is made unless a read of the settings needs it.
struct Backend
{
    // Puts into found what the store holds under each of names (a name the
    // store lacks stays out). False, with why, when no store answers.
    std::function<bool(const QStringList &names, QHash<QString, QString> &found, QString &why)> read;
    // Keeps value under name; false, with why, when the store refused.
    std::function<bool(const QString &name, const QString &value, QString &why)> write;
    // Forgets name (none stored is no fault); false, with why, when refused.
    std::function<bool(const QString &name, QString &why)> remove;
};

// Passwords go through backend from now on. Forgets what was read before:
// the next read of the settings reads the store again (and warns again
// when none answers).
void setBackend(Backend backend);

// One piece of work on the passwords: holds the process-wide lock for its
// lifetime, and reads the store first if this process has not yet.
class Access
{
public:
    enum State {
        NoBackend, // none was handed in: passwords in the file, as always
        InStore,   // the store answers: passwords there, none in the file
        InFile,    // no store answers: passwords in a file only its owner reads
    };

    // names: every name a password is kept under (read together, once).
    explicit Access(const QStringList &names);
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

    State state() const;
    // The stored value of name, as read or written in this process; false
    // when the store holds none.
    bool find(const QString &name, QString &value) const;
    // Write-through to the store (remove: nothing stored under name). On
    // failure the process keeps passwords in the file from now on (state()
    // turns to InFile) and warns once.
    bool write(const QString &name, const QString &value);
    bool remove(const QString &name);

private:
    QMutexLocker m_lock;
};

} // namespace SecretStore
