#include "delivery/taskexport.h"

#include "core/logsignatures.h"

#include "delivery/qdownloadmanagerftp.h"
#include "core/xsettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("Уведомление");

// Names are unique per process: tasks of all threads land in the same folders.
QString uniqueName(const QString &kind, const QString &stamp)
{
    static QMutex mutex;
    static QHash<QString, QPair<QString, int>> last;
    QMutexLocker lock(&mutex);
    QPair<QString, int> &entry = last[kind];
    if (entry.first == stamp) {
        ++entry.second;
    } else {
        entry.first = stamp;
        entry.second = 1;
    }
    if (entry.second == 1)
        return QStringLiteral("%1-%2.txt").arg(kind, stamp);
    return QStringLiteral("%1-%2-%3.txt").arg(kind, stamp).arg(entry.second);
}

// Staging files some thread is writing or delivering right now; the others
// leave them alone so a task is never uploaded twice.
QMutex claimMutex;
QSet<QString> claimed;

bool claim(const QString &file)
{
    QMutexLocker lock(&claimMutex);
    const QString key = QFileInfo(file).absoluteFilePath();
    if (claimed.contains(key))
        return false;
    claimed.insert(key);
    return true;
}

void release(const QString &file)
{
    QMutexLocker lock(&claimMutex);
    claimed.remove(QFileInfo(file).absoluteFilePath());
}

// Staging copies the server accepted but that could not be removed (another
// program holding the file). Kept for the whole process: every thread's
// export scans the same folder, and none may upload them again.
QSet<QString> delivered;

void setDelivered(const QString &file, bool stays)
{
    QMutexLocker lock(&claimMutex);
    const QString key = QFileInfo(file).absoluteFilePath();
    if (stays)
        delivered.insert(key);
    else
        delivered.remove(key);
}

bool wasDelivered(const QString &file)
{
    QMutexLocker lock(&claimMutex);
    return delivered.contains(QFileInfo(file).absoluteFilePath());
}

// The command a staged register task holds, for the cashier's notice.
QByteArray readCommand(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.read(64).trimmed() : QByteArray();
}

// A task on its way, locally or on the server; the print server takes only
// the final names.
const QString kPartSuffix = QStringLiteral(".part");
// Beside a staging copy: RNFR/RNTO may have been sent for it.
const QString kRenameSentSuffix = QStringLiteral(".rename-sent");

QString renameSentMarker(const QString &localFile)
{
    return localFile + kRenameSentSuffix;
}

// Written whole under the temporary name, then renamed: the print server (or
// the staging scan) never reads half a task.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path + kPartSuffix);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
    *error = file.errorString();
    file.close();
    if (written) {
        // rename() does not replace: a task written again under its name
        // replaces the old one.
        QFile::remove(path);
        if (file.rename(path))
            return true;
        *error = file.errorString();
    }
    file.remove();
    return false;
}

// On disk before the rename is sent, so a restart cannot take a done rename
// for an upload to repeat.
bool markRenameSent(const QString &localFile, const QString &remoteFile)
{
    const QString marker = renameSentMarker(localFile);
    if (QFile::exists(marker))
        return true;
    QSaveFile file(marker);
    return file.open(QIODevice::WriteOnly) && file.write(remoteFile.toUtf8() + '\n') > 0
        && file.commit();
}

// A cashier login comes from the Contact file; it must stay one folder name
// (no separator, no "..", no drive letter, no control character).
bool isSafeFolderName(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:\\x00-\\x1f\\x7f]|\\.\\."));
    return !name.isEmpty() && name != QLatin1String(".") && !unsafe.match(name).hasMatch();
}

const char *const kCommandSignature = LogSig::printKkmCommand;
const char *const kPendingSignature = "int TaskExport::deliverPending()";

} // namespace

TaskExport::TaskExport(XSettings *settings, QDownloadManagerFTP *ftp, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ftp(ftp)
{
    if (!m_settings) {
        m_settings = new XSettings;
        m_ownSettings = true;
    }
    if (!m_ftp)
        m_ftp = new QDownloadManagerFTP(m_settings, this);
}

TaskExport::~TaskExport()
{
    if (m_ownSettings)
        delete m_settings;
}

QString TaskExport::newCommandName()
{
    return uniqueName(QStringLiteral("command"),
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
}

QString TaskExport::newReceiptName(const QString &kind)
{
    return uniqueName(kind, QDateTime::currentDateTime().toString(
                                QStringLiteral("yyyy-MM-dd_hh_mm_ss_zzz")));
}

QString TaskExport::commandSubfolder(bool onMainKkm)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    return onMainKkm ? QStringLiteral("0") : QString::number(settings.userId);
}

QString TaskExport::unistreamSubfolder(bool fiscal, quint64 trId)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    if (settings.splitKassir && fiscal)
        return QStringLiteral("0");
    if (!settings.splitKassir && settings.userId != 0)
        return QString::number(settings.userId);
    return QString::number(m_lookup ? m_lookup->cashierIdForTransfer(trId) : 0);
}

QString TaskExport::contactSubfolder(bool fiscal, const QString &cashierLogin)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    if (settings.splitKassir && fiscal)
        return QStringLiteral("0");
    if (cashierLogin.isEmpty())
        return QStringLiteral("0");
    if (!isSafeFolderName(cashierLogin)) {
        qWarning() << Q_FUNC_INFO << "Unusable cashier login, task goes to folder 0:"
                   << cashierLogin;
        return QStringLiteral("0");
    }
    return cashierLogin;
}

QString TaskExport::localPath(const QString &subfolder, const QString &name)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    if (!settings.isUseFtp)
        return name.isEmpty() ? settings.path : settings.path + QLatin1Char('/') + name;
    return settings.path + QStringLiteral("/ftp/") + subfolder + QLatin1Char('/') + name;
}

QString TaskExport::remotePath(const QString &subfolder, const QString &name)
{
    return QLatin1Char('/') + subfolder + QLatin1Char('/') + name;
}

QString TaskExport::taskPath(const QString &subfolder, const QString &name)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    return settings.isUseFtp ? remotePath(subfolder, name) : localPath(subfolder, name);
}

void TaskExport::notice(const QString &message)
{
    emit sigShowMessageInTray(kTitle, message);
}

TaskExport::Delivery TaskExport::deliverOne(const QString &signature, const QString &localFile,
                                            const QString &remoteFolder, const QString &remoteFile,
                                            bool retry, bool expired)
{
    qDebug() << signature << "Создаю на FTP папку" << remoteFolder;
    m_ftp->mkPath(remoteFolder);
    const QString partFile = remoteFile + kPartSuffix;
    bool upload = true;
    if (retry) {
        bool answered = false;
        const qint64 size = m_ftp->remoteSize(partFile, &answered);
        if (!answered)
            return Delivery::Failed;
        const bool renameSent = QFile::exists(renameSentMarker(localFile));
        if (renameSent && size == -1) {
            // Renamed: the task is the print server's, even if it already
            // took the final file away. Sending it again would print twice.
            dropDelivered(signature, localFile);
            return Delivery::Delivered;
        }
        if (expired)
            return Delivery::Withdrawn;
        // An upload whose answer was lost needs only the rename.
        upload = !renameSent && size != QFileInfo(localFile).size();
    }
    if (upload && !m_ftp->upload(localFile, partFile))
        return Delivery::Failed;
    if (!markRenameSent(localFile, remoteFile)) {
        qCritical() << signature << "Error write task marker" << renameSentMarker(localFile);
        return Delivery::Failed;
    }
    if (!m_ftp->rename(partFile, remoteFile))
        return Delivery::Failed;
    dropDelivered(signature, localFile);
    return Delivery::Delivered;
}

void TaskExport::dropDelivered(const QString &signature, const QString &localFile)
{
    QFile file(localFile);
    if (m_remove(file)) {
        // Only after the copy: a copy without its marker would be sent again.
        QFile::remove(renameSentMarker(localFile));
        setDelivered(localFile, false);
        return;
    }
    if (!wasDelivered(localFile)) {
        qCritical() << signature << "Error remove task file:" << localFile << file.errorString()
                    << "- it is on the server and will not be sent again";
        setDelivered(localFile, true);
    }
}

TaskExport::Result TaskExport::writeTask(const QString &signature, const QString &subfolder,
                                        const QString &name, const QByteArray &bytes)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    const bool viaFtp = settings.isUseFtp;

    const QString folder = localPath(subfolder);
    QDir().mkpath(folder);
    qDebug() << signature << "Export path to" << folder;
    const QString localFile = localPath(subfolder, name);
    qDebug() << signature << "Export fname to" << localFile;

    claim(localFile);
    // A task written under the name of one that stayed behind is a new one:
    // that one's rename says nothing about it.
    if (viaFtp)
        QFile::remove(renameSentMarker(localFile));
    QString writeError;
    if (!writeWhole(localFile, bytes, &writeError)) {
        release(localFile);
        qCritical() << signature << "Error write task file" << localFile << writeError;
        notice(QStringLiteral("Ошибка записи задания %1: %2").arg(localFile, writeError));
        emit sigDeliveryTried(false);
        return {Outcome::Failed, QString(), viaFtp};
    }
    setDelivered(localFile, false);
    if (!viaFtp) {
        release(localFile);
        emit sigDeliveryTried(true);
        return {Outcome::Sent, localFile, false};
    }

    // Older tasks go first; while they cannot be delivered this one waits behind them.
    bool olderStuck = false;
    deliverWaiting(nullptr, &olderStuck);
    const QString remoteFile = remotePath(subfolder, name);
    const bool delivered = !olderStuck
        && deliverOne(signature, localFile, remotePath(subfolder), remoteFile, false)
            == Delivery::Delivered;
    m_ftp->close();
    release(localFile);
    if (!delivered)
        notice(QStringLiteral("Задание %1 не отправлено на FTP и ждёт повторной отправки")
                   .arg(remoteFile));
    emit sigDeliveryTried(delivered);
    return {delivered ? Outcome::Sent : Outcome::Waiting, remoteFile, true};
}

TaskExport::Result TaskExport::printKkmCommand(const QByteArray &cmd, bool onMainKkm)
{
    const Result result = writeTask(QString::fromLatin1(kCommandSignature),
                                    commandSubfolder(onMainKkm), newCommandName(), cmd);
    if (result.outcome != Outcome::Sent)
        return result;
    notice((result.viaFtp ? QStringLiteral("Команда отправлена на ККМ через FTP %1")
                   : QStringLiteral("Команда отправлена на ККМ локально %1"))
               .arg(result.path));
    return result;
}

int TaskExport::deliverWaiting(bool *usedServer, bool *stuck)
{
    if (usedServer)
        *usedServer = false;
    if (stuck)
        *stuck = false;
    XSettings &settings = *m_settings;
    settings.readSettings();
    if (!settings.isUseFtp)
        return 0;
    QFileInfoList waiting;
    const QDir staging(settings.path + QStringLiteral("/ftp"));
    for (const QFileInfo &dir : staging.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        waiting += QDir(dir.filePath()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files);
        // A marker whose copy went (the removal of the pair was cut short).
        for (const QFileInfo &marker : QDir(dir.filePath()).entryInfoList(
                 {QLatin1Char('*') + kRenameSentSuffix}, QDir::Files)) {
            const QString copy = marker.filePath().chopped(kRenameSentSuffix.size());
            if (!QFile::exists(copy) && claim(copy)) {
                QFile::remove(marker.filePath());
                release(copy);
            }
        }
    }
    std::stable_sort(waiting.begin(), waiting.end(), [](const QFileInfo &a, const QFileInfo &b) {
        if (a.lastModified() != b.lastModified())
            return a.lastModified() < b.lastModified();
        return a.fileName() < b.fileName();
    });

    const auto withdraw = [this](const QString &localFile) {
        const QString command = QString::fromLatin1(readCommand(localFile));
        QFile::remove(localFile);
        QFile::remove(renameSentMarker(localFile));
        qWarning() << kPendingSignature << "register command not delivered in time, dropped:" << localFile;
        notice(QStringLiteral("Команда \"%1\" не отправлена на ККМ и отменена: нет связи с FTP. "
                              "Повторите её, когда связь восстановится")
                   .arg(command));
    };
    int delivered = 0;
    bool triedServer = false;
    bool failed = false;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QFileInfo &info : waiting) {
        const QString localFile = info.filePath();
        if (!claim(localFile))
            continue; // being written or delivered right now
        if (wasDelivered(localFile)) {
            // On the server already: only the removal is left to do.
            dropDelivered(QString::fromLatin1(kPendingSignature), localFile);
            release(localFile);
            continue;
        }
        const bool expired = info.fileName().startsWith(QLatin1String("command-"))
            && info.lastModified().msecsTo(now) > commandMaxAgeMs;
        // With its rename sent, only the server knows whether it was delivered.
        if (expired && !QFile::exists(renameSentMarker(localFile))) {
            withdraw(localFile);
            release(localFile);
            continue;
        }
        if (usedServer)
            *usedServer = true;
        triedServer = true;
        const QString subfolder = info.dir().dirName();
        const QString remoteFile = remotePath(subfolder, info.fileName());
        const Delivery result = deliverOne(QString::fromLatin1(kPendingSignature), localFile,
                                           remotePath(subfolder), remoteFile, true, expired);
        if (result == Delivery::Withdrawn)
            withdraw(localFile);
        release(localFile);
        if (result == Delivery::Failed) {
            if (stuck)
                *stuck = true;
            failed = true;
            break; // the server is still away; keep the order for next time
        }
        if (result == Delivery::Withdrawn)
            continue;
        ++delivered;
        emit sigTaskDelivered(remoteFile);
        notice(QStringLiteral("Задание отправлено на ККМ через FTP %1").arg(remoteFile));
    }
    if (triedServer)
        emit sigDeliveryTried(!failed);
    return delivered;
}

int TaskExport::waitingCount()
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    if (!settings.isUseFtp)
        return 0;
    int count = 0;
    const QDir staging(settings.path + QStringLiteral("/ftp"));
    for (const QFileInfo &dir : staging.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QFileInfo &task : QDir(dir.filePath()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files))
            count += wasDelivered(task.filePath()) ? 0 : 1;
    }
    return count;
}

TaskExport::Withdrawal TaskExport::withdraw(const QString &path)
{
    XSettings &settings = *m_settings;
    settings.readSettings();
    // The shared folder: the print server takes a task by removing it, so
    // one still under its name has not been taken.
    if (!settings.isUseFtp)
        return QFile::remove(path) ? Withdrawal::Withdrawn : Withdrawal::Gone;
    const QString staged = settings.path + QStringLiteral("/ftp") + path;
    if (QFileInfo::exists(staged)) {
        if (!claim(staged))
            return Withdrawal::Unreachable; // being delivered right now: ask again
        // A rename may have been sent: then the server decides.
        const bool renameSent = QFileInfo::exists(renameSentMarker(staged));
        if (!renameSent) {
            const bool removed = QFile::remove(staged);
            release(staged);
            return removed ? Withdrawal::Withdrawn : Withdrawal::Unreachable;
        }
        release(staged);
    }
    bool answered = false;
    const bool removed = m_ftp->remove(path, &answered) || (answered && m_ftp->remove(path + kPartSuffix));
    m_ftp->close();
    if (removed && QFileInfo::exists(staged) && claim(staged)) {
        QFile::remove(staged);
        QFile::remove(renameSentMarker(staged));
        release(staged);
    }
    if (removed)
        return Withdrawal::Withdrawn;
    return answered ? Withdrawal::Gone : Withdrawal::Unreachable;
}

int TaskExport::deliverPending()
{
    bool usedServer = false;
    const int delivered = deliverWaiting(&usedServer);
    if (usedServer)
        m_ftp->close();
    return delivered;
}
