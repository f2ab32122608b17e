#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class DownloadManagerHTTP;
class QTemporaryDir;

// Downloads an installer into a folder of its own that only this user may
// enter, checks its SHA-256 against the announced one and starts it elevated
// and silent. Nothing is started unless the address is allowed, the download
// ended cleanly and the checksum matches; on any failure the file is removed
// and failed() says why.
class UpdateInstaller : public QObject
{
    Q_OBJECT
public:
    // Starts the program with the arguments; returns whether it started.
    using Launcher = std::function<bool(const QString &path, const QStringList &args)>;

    // The manager stays owned by the caller.
    explicit UpdateInstaller(DownloadManagerHTTP *manager, QObject *parent = nullptr);
    ~UpdateInstaller() override;

    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }

    bool isBusy() const { return !m_target.isEmpty(); }

    // The name the installer at url is saved under; empty when unusable.
    static QString fileName(const QUrl &url);
    static QStringList installerArguments();

public slots:
    // Begins the sequence; returns false (and emits failed) when it cannot.
    bool start(const QUrl &url, const QString &sha256);

signals:
    void progress(int nPercentage);
    // The installer is running; the program should close without asking.
    void launched(QString filePath);
    void failed(QString reason);

private slots:
    void onDownloadComplete(QString fName, QString taskId);
    void onDownloadFailed(QString fName, QString taskId);

private:
    void fail(const QString &reason);

    DownloadManagerHTTP *m_manager;
    Launcher m_launcher;
    // Made on the first download; the shared temporary folder would let
    // another user swap the file between the checksum and the start.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_target;
    QString m_sha256;
};
