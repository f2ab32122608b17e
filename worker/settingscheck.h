#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class QThread;

// Tries what the settings dialog configures, with the values typed there:
// they come in memory, keyed as XSettings::Key::path() gives ("Base/srvDB"),
// over what the file holds for keys the dialog does not show. Nothing is
// read from or written to the settings file or the credential store, and no
// value is logged. Each function blocks: SettingsCheckRun runs one on a
// thread of its own.
namespace SettingsCheck {

enum class Target { Unistream, Ftp, TaskFolder, ContactFolder };

struct Result {
    bool ok = false;
    QString text; // for the cashier: what works, or what does not and why
};

// Connects to the Unistream database as the worker does (through the SSH
// tunnel for a server written "@host") and reads the cashier's name.
Result unistream(const QVariantMap &values, int stepTimeoutMs);
// Logs in to the FTP service, lists the folder the tasks go to (making it
// as the delivery would), writes a probe file there and removes it.
Result ftp(const QVariantMap &values, int stepTimeoutMs);
// The folder exists and takes a file: a probe file is made and removed.
Result folder(const QString &path);

Result run(Target target, const QVariantMap &values, int stepTimeoutMs);

} // namespace SettingsCheck

// One check at a time for one target, on a thread of its own; lives on the
// GUI thread. The check answers within timeout(): when its thread has not
// answered by then (a server that accepts and never replies), the answer is
// "no answer" and the thread is left to end by itself, its result dropped.
// Every thread ends by itself and deletes itself, also after this object is
// gone, so closing the dialog never waits for a network.
class SettingsCheckRun : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 15000;

    explicit SettingsCheckRun(SettingsCheck::Target target, QObject *parent = nullptr);
    ~SettingsCheckRun() override;

    // The whole check's wait; each network step waits half of it.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }

    bool isRunning() const { return !m_thread.isNull(); }
    // Starts a check with these values; false (and nothing done) while one runs.
    bool start(const QVariantMap &values);
    // Drops the running check, if any: nothing more is reported of it.
    void abandon();

    // Check threads not yet ended, abandoned ones included.
    static int threadsAlive();

signals:
    void finished(bool ok, const QString &text);

private:
    void report(const SettingsCheck::Result &result);

    SettingsCheck::Target m_target;
    int m_timeoutMs = defaultTimeoutMs;
    QPointer<QThread> m_thread;
    QTimer m_watchdog;
};
