#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class DownloadManagerHTTP;

// Downloads an installer into the temporary folder, checks its SHA-256
// against the announced one and starts it elevated and silent. Nothing is
// started unless the address is allowed, the download ended cleanly and the
// checksum matches; on any failure the file is removed and failed() says why.
class UpdateInstaller : public QObject
{
    Q_OBJECT
public:
    // Starts the program with the arguments; returns whether it started.
    using Launcher = std::function<bool(const QString &path, const QStringList &args)>;

    // The manager stays owned by the caller.
    explicit UpdateInstaller(DownloadManagerHTTP *manager, QObject *parent = nullptr);

    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }

    bool isBusy() const { return !m_target.isEmpty(); }

    // Where the installer at url is saved; empty when its name is unusable.
    static QString targetPath(const QUrl &url);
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
    QString m_target;
    QString m_sha256;
};
