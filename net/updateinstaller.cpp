/*
 * Downloads an update installer through a shared DownloadManagerHTTP into a private temporary
 * folder, verifies its SHA-256 and hands it to the launcher. start() vets the address and checksum
 * and begins the download. The manager's completion or failure signals come back to
 * onDownloadComplete() or onDownloadFailed(), which end either in launched() or, through fail(),
 * in failed(). A non-empty m_target marks a download in progress and also tells which completion
 * belongs to it.
 */
#include "net/updateinstaller.h"

#include "platform/elevatedlaunch.h"
#include "net/downloadmanagerhttp.h"
#include "net/updatechecker.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
// Tells our own download apart from anything else the manager carries.
const QString downloadId = QStringLiteral("update-installer");
}

UpdateInstaller::UpdateInstaller(DownloadManagerHTTP *manager, QObject *parent)
    : QObject(parent), m_manager(manager), m_launcher(&Platform::launchElevated)
{
    connect(m_manager, &DownloadManagerHTTP::progress, this, &UpdateInstaller::progress);
    connect(m_manager, qOverload<QString, QString>(&DownloadManagerHTTP::downloadComplete), this,
            &UpdateInstaller::onDownloadComplete);
    connect(m_manager, &DownloadManagerHTTP::downloadFailed, this, &UpdateInstaller::onDownloadFailed);
}

UpdateInstaller::~UpdateInstaller() = default;

QString UpdateInstaller::fileName(const QUrl &url)
{
    // The name comes from outside: it must stay a plain name in the folder.
    const QString name = url.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':')))
        return QString();
    return name;
}

QStringList UpdateInstaller::installerArguments()
{
    return {QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES")};
}

bool UpdateInstaller::start(const QUrl &url, const QString &sha256)
{
    qDebug() << Q_FUNC_INFO << "URL =" << url;
    if (isBusy()) {
        qWarning() << Q_FUNC_INFO << "an update is already being downloaded";
        return false;
    }
    const QString name = fileName(url);
    if (name.isEmpty() || !url.isValid()) {
        emit failed(QStringLiteral("Неверный адрес обновления: %1").arg(url.toString()));
        return false;
    }
    if (!UpdateChecker::isAllowedAddress(url)) {
        qWarning() << Q_FUNC_INFO << "update refused, not https:" << url.toString();
        emit failed(QStringLiteral("Обновление загружается только по https, адрес отклонён: %1").arg(url.toString()));
        return false;
    }
    // Only emptiness is checked here; whether the value matches is learned after the download.
    if (sha256.isEmpty()) {
        emit failed(QStringLiteral("Для обновления не указана контрольная сумма, установка не запущена."));
        return false;
    }
    // The folder is made once and reused by later downloads. An invalid one is dropped, so the
    // next start() tries again.
    if (!m_folder)
        m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/telvir-update-XXXXXX"));
    if (!m_folder->isValid()) {
        qWarning() << Q_FUNC_INFO << "no download folder:" << m_folder->errorString();
        m_folder.reset();
        emit failed(QStringLiteral("Не удалось создать папку для загрузки обновления."));
        return false;
    }
    const QString target = m_folder->filePath(name);
    qDebug() << Q_FUNC_INFO << "File name update =" << target;
    m_target = target;
    // Lower-cased so that it compares equal to the lower-case hex that toHex() produces.
    m_sha256 = sha256.toLower();
    m_manager->download(url, target, downloadId);
    return true;
}

void UpdateInstaller::onDownloadComplete(QString fName, QString taskId)
{
    // The manager is shared, so only a completion with our id and the current target counts. Once
    // m_target is cleared, late signals are ignored as well.
    if (taskId != downloadId || fName != m_target)
        return;
    qDebug() << Q_FUNC_INFO << "Download complete" << fName;

    // The checksum is taken of the very file that is started, right before.
    QFile file(fName);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        fail(QStringLiteral("Не удалось прочитать загруженное обновление."));
        return;
    }
    file.close();
    const QString actual = QString::fromLatin1(hash.result().toHex());
    if (actual != m_sha256) {
        qWarning() << Q_FUNC_INFO << "sha256" << actual << "expected" << m_sha256;
        fail(QStringLiteral("Контрольная сумма загруженного обновления не совпадает, установка не запущена."));
        return;
    }

    if (!m_launcher(fName, installerArguments())) {
        fail(QStringLiteral("Не удалось запустить программу установки."));
        return;
    }
    // The installer (or the password prompt before it) still needs the file
    // after this program has closed.
    m_folder->setAutoRemove(false);
    // Clearing the target ends isBusy() without going through fail(), so the launched file stays
    // on disk.
    m_target.clear();
    emit launched(fName);
}

void UpdateInstaller::onDownloadFailed(QString fName, QString taskId)
{
    if (taskId != downloadId || fName != m_target)
        return;
    fail(QStringLiteral("Не удалось загрузить обновление."));
}

void UpdateInstaller::fail(const QString &reason)
{
    qWarning() << Q_FUNC_INFO << reason;
    // Removes both the target and the same name with .part appended. Clearing m_target then makes
    // isBusy() false, so a new start() is accepted.
    QFile::remove(m_target);
    QFile::remove(m_target + QStringLiteral(".part"));
    m_target.clear();
    emit failed(reason);
}
