/*
 * Tries the settings the dialog holds by building a private XSettings with the typed values laid
 * over it, then reaching the Unistream database, the FTP task folder or a local folder, and
 * returning ok with a text for the cashier. SettingsCheckRun runs one such blocking check on a
 * fresh QThread. A watchdog timer races that thread's finished signal, and whichever comes first
 * reports. The result sits in a shared_ptr, so a thread whose answer is no longer wanted still
 * writes to live memory. A global atomic counts the check threads that have not yet ended.
 */
#include "worker/settingscheck.h"

#include "core/xsettings.h"
#include "delivery/qdownloadmanagerftp.h"
#include "delivery/taskexport.h"
#include "sources/unistream/qunistreamprovider.h"
#include "sources/unistream/xprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <memory>

namespace {

// Raised just before a check thread is made and lowered when it finishes, so abandoned threads
// stay counted until they end.
std::atomic<int> g_threadsAlive{0};

// Each write compares the byte count against this text's size, so a short write counts as a
// failure.
const QByteArray kProbeText = QByteArrayLiteral("telvir settings check\n");

// The file's settings with the typed values over them, held in memory from
// then on: nothing of them goes back to the file.
void applyValues(XSettings &s, const QVariantMap &values)
{
    // Entries whose key findKey does not know are skipped without notice.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (const XSettings::Key *key = XSettings::findKey(it.key()))
            key->set(s, it.value());
    s.holdInMemory();
}

// Named like a task still being written, which the print server leaves alone.
QString probeName()
{
    // The random UUID keeps concurrent checks, and any probe left behind, from clashing.
    return QStringLiteral("telvir-check-%1.part").arg(QUuid::createUuid().toString(QUuid::Id128));
}

SettingsCheck::Result failed(const QString &text)
{
    return {false, text};
}

QString orUnknown(const QString &reason)
{
    return reason.isEmpty() ? QStringLiteral("причина неизвестна") : reason;
}

} // namespace

SettingsCheck::Result SettingsCheck::unistream(const QVariantMap &values, int stepTimeoutMs)
{
    XSettings s;
    applyValues(s, values);
    QUnistreamProvider source(&s, nullptr);
    source.setTunnelWait(stepTimeoutMs);
    QStringList tunnelErrors;
    // Tunnel errors arrive as signals during connectDB_Main and are gathered, so a failed
    // connection can report them after the database error.
    QObject::connect(&source.tunnelProcess(), &XProcess::sigTunnelError, &source,
                     [&tunnelErrors](const QString &text) { tunnelErrors << text; });
    source.connectDB_Main();
    if (!source.isOpen()) {
        QString why = orUnknown(source.lastError());
        if (!tunnelErrors.isEmpty())
            why += QStringLiteral(". ") + tunnelErrors.join(QLatin1Char(' '));
        return failed(QStringLiteral("Нет связи: %1").arg(why));
    }
    // The worker asks for a name only with a cashier set; else it shows all.
    const QString name = source.getKassirName(s.userId > 0 ? s.userId : 0);
    if (!source.lastError().isEmpty())
        return failed(QStringLiteral("Подключено, но кассир не прочитан: %1").arg(source.lastError()));
    return {true, QStringLiteral("Подключено, кассир: %1").arg(name)};
}

SettingsCheck::Result SettingsCheck::ftp(const QVariantMap &values, int stepTimeoutMs)
{
    XSettings s;
    applyValues(s, values);
    QDownloadManagerFTP ftp(QDownloadManagerFTP::endpointFromSettings(s));
    // Both timeouts use the step wait; through SettingsCheckRun this is half of the whole wait.
    ftp.setTimeouts(stepTimeoutMs, stepTimeoutMs);
    if (!ftp.connectToFtp())
        return failed(QStringLiteral("Нет связи: %1").arg(orUnknown(ftp.lastError())));

    // Where this cashier's fiscal Unistream tasks go.
    const QString folder = QLatin1Char('/') + TaskExport(&s, &ftp).unistreamSubfolder(true, 0);
    bool listed = false;
    // The listing itself is unused: only the listed flag matters here.
    ftp.list(folder, &listed);
    if (!listed) {
        // The delivery makes a missing folder: one that it could make is fine.
        if (!ftp.mkPath(folder))
            return failed(QStringLiteral("Нет папки %1 на FTP: %2").arg(folder, orUnknown(ftp.lastError())));
        ftp.list(folder, &listed);
        if (!listed)
            return failed(QStringLiteral("Папка %1 на FTP не читается: %2").arg(folder, orUnknown(ftp.lastError())));
    }

    QTemporaryFile local;
    if (!local.open() || local.write(kProbeText) != kProbeText.size() || !local.flush())
        return failed(QStringLiteral("Не удалось приготовить пробный файл: %1").arg(local.errorString()));
    // The temporary file stays on disk after close() until the object goes, so its name can still
    // be uploaded.
    local.close();
    const QString name = probeName();
    const QString remote = folder + QLatin1Char('/') + name;
    if (!ftp.upload(local.fileName(), remote))
        return failed(QStringLiteral("Нет записи в папку %1 на FTP: %2").arg(folder, orUnknown(ftp.lastError())));
    // Whether the probe was seen is read before removal. Removal is tried either way, so a failed
    // remove is reported ahead of an unseen probe.
    const bool seen = ftp.list(folder, &listed).contains(name);
    if (!ftp.remove(remote))
        return failed(QStringLiteral("Пробный файл %1 не удалён с FTP: %2").arg(remote, orUnknown(ftp.lastError())));
    ftp.close();
    if (!seen)
        return failed(QStringLiteral("Записанный файл не виден в папке %1 на FTP").arg(folder));
    return {true, QStringLiteral("Подключено, папка %1 доступна для записи").arg(folder)};
}

SettingsCheck::Result SettingsCheck::folder(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return failed(QStringLiteral("Папка не указана"));
    const QString shown = QDir::toNativeSeparators(trimmed);
    const QFileInfo info(trimmed);
    if (!info.exists())
        return failed(QStringLiteral("Нет папки %1").arg(shown));
    if (!info.isDir())
        return failed(QStringLiteral("%1 - не папка").arg(shown));
    // NewOnly makes the open fail rather than overwrite an existing file.
    QFile probe(QDir(trimmed).filePath(probeName()));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failed(QStringLiteral("Нет записи в папку %1: %2").arg(shown, probe.errorString()));
    const bool written = probe.write(kProbeText) == kProbeText.size() && probe.flush();
    // The write error is kept before close() and remove() can replace it.
    const QString writeError = probe.errorString();
    probe.close();
    // Removal runs even after a failed write, so a probe left behind is reported first.
    if (!probe.remove())
        return failed(QStringLiteral("Пробный файл %1 не удалён: %2")
                          .arg(QDir::toNativeSeparators(probe.fileName()), probe.errorString()));
    if (!written)
        return failed(QStringLiteral("Нет записи в папку %1: %2").arg(shown, writeError));
    return {true, QStringLiteral("Папка доступна для записи")};
}

SettingsCheck::Result SettingsCheck::run(Target target, const QVariantMap &values, int stepTimeoutMs)
{
    switch (target) {
    case Target::Unistream:
        return unistream(values, stepTimeoutMs);
    case Target::Ftp:
        return ftp(values, stepTimeoutMs);
    case Target::TaskFolder:
        // A value missing under the key's path gives an empty string, which folder() reports as no
        // folder given.
        return folder(values.value(XSettings::findKey(&XSettings::path)->path()).toString());
    case Target::ContactFolder:
        return folder(values.value(XSettings::findKey(&XSettings::pathXmlContact)->path()).toString());
    }
    // Reached only for a value outside the enum: a failure with empty text.
    return failed(QString());
}

// ---------------------------------------------------------------- SettingsCheckRun

SettingsCheckRun::SettingsCheckRun(SettingsCheck::Target target, QObject *parent)
    : QObject(parent)
    , m_target(target)
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        abandon();
        // The seconds are rounded up: 15000 ms shows 15, 1500 ms shows 2.
        report({false, QStringLiteral("Нет связи: нет ответа за %1 с").arg((m_timeoutMs + 999) / 1000)});
    });
}

SettingsCheckRun::~SettingsCheckRun()
{
    // The thread, if any, keeps running and deletes itself; only its report is dropped.
    abandon();
}

int SettingsCheckRun::threadsAlive()
{
    return g_threadsAlive;
}

bool SettingsCheckRun::start(const QVariantMap &values)
{
    if (isRunning())
        return false;
    auto result = std::make_shared<SettingsCheck::Result>();
    const SettingsCheck::Target target = m_target;
    // Example: a 15000 ms timeout gives 7500 ms per step; a 1 ms timeout gives 0 by division,
    // raised to 1.
    const int stepMs = qMax(1, m_timeoutMs / 2);
    QThread *thread = QThread::create([result, target, values, stepMs] {
        *result = SettingsCheck::run(target, values, stepMs);
    });
    thread->setObjectName(QStringLiteral("settings check"));
    // Counted before the thread starts, so its finished handler can never lower the count first.
    ++g_threadsAlive;
    // The thread object lives here: both run here once the check is over,
    // whether anyone still waits for it or not.
    connect(thread, &QThread::finished, thread, [thread] {
        --g_threadsAlive;
        thread->deleteLater();
    });
    // Made with this object as context, so the connection goes with it; abandon() removes it
    // sooner.
    connect(thread, &QThread::finished, this, [this, result] {
        // Cleared before reporting, so a finished handler sees isRunning() false and may start
        // again.
        m_thread.clear();
        m_watchdog.stop();
        report(*result);
    });
    m_thread = thread;
    m_watchdog.start(m_timeoutMs);
    thread->start();
    return true;
}

void SettingsCheckRun::abandon()
{
    m_watchdog.stop();
    // Only connections to this object are cut; the thread's self-deleting handler stays.
    if (m_thread)
        disconnect(m_thread, nullptr, this, nullptr);
    m_thread.clear();
}

void SettingsCheckRun::report(const SettingsCheck::Result &result)
{
    emit finished(result.ok, result.text);
}
