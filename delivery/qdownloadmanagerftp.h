#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class XSettings;

// Blocking FTP operations (make a folder, upload, download, change folder,
// close) for one owner on one thread; see Mode for how each one waits. The
// control connection stays open between operations until close().
class QDownloadManagerFTP : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultLoginTimeoutMs = 5000;
    static constexpr int defaultCommandTimeoutMs = 15000;

    // Where an operation runs its libcurl transfer.
    enum class Mode {
        // On a short-lived thread, waited for in a local event loop: the
        // owner's thread keeps processing events (the default).
        HelperThread,
        // On the calling thread, which handles no events meanwhile: for a
        // worker thread's run of many operations, where a thread and an
        // event loop per operation cost more than the transfer itself.
        CallerThread,
    };

    // Follows the settings (the thread's own object, not owned; null: a
    // private one): each login goes to the server they name then, so a
    // change in the settings dialog holds from the next session on.
    explicit QDownloadManagerFTP(XSettings *settings = nullptr, QObject *parent = nullptr);
    // Always this server: ftp://host:port with user name and password.
    explicit QDownloadManagerFTP(const QUrl &endpoint, QObject *parent = nullptr);
    ~QDownloadManagerFTP() override;

    // The maker's FTP service as the settings give it (vFtpHost, vFtpPort,
    // vFtpUser, vFtpPswd).
    static QUrl endpointFromSettings(XSettings &settings);

    // Waits: connect and login, and every other command.
    void setTimeouts(int loginMs, int commandMs);

    void setMode(Mode mode) { m_mode = mode; }
    Mode mode() const { return m_mode; }

    // Logs in unless already logged in; true when logged in afterwards.
    bool connectToFtp();
    bool mkPath(const QString &remoteFolder);
    bool upload(const QString &localFile, const QString &remoteFile);
    // Deletes a file on the server (DELE); false when it is not there (any
    // more) or the server refused. *answered: whether the server answered.
    bool remove(const QString &remoteFile, bool *answered = nullptr);
    // Renames a file on the server (RNFR, RNTO); both paths absolute.
    bool rename(const QString &from, const QString &to);
    // Size of remoteFile (SIZE): -1 when the server says it is not there,
    // -2 when it is there but its size is unknown. *answered is false when
    // no verdict came (no connection, time-out): the result means nothing.
    qint64 remoteSize(const QString &remoteFile, bool *answered);
    // Downloads remoteFile into localFile and returns the local file's text;
    // empty when nothing usable arrived.
    QString get(const QString &remoteFile, const QString &localFile);
    // Downloads remoteFile into memory; the session changes folder only when
    // the file lies in another one than the last transfer's. *ok tells
    // whether it arrived. A file larger than maxBytes (-1: no limit) gives
    // its first maxBytes bytes and ends the session.
    QByteArray fetch(const QString &remoteFile, bool *ok, qint64 maxBytes = -1);
    bool cd(const QString &remoteFolder);
    // Names in remoteFolder (NLST). *ok tells whether the server answered;
    // an answered empty folder gives an empty list with *ok true.
    QStringList list(const QString &remoteFolder, bool *ok);
    // Ends the session (QUIT); the next operation logs in again.
    void close();

    // Why the last command failed, in libcurl's words; empty after a success.
    QString lastError() const { return m_lastError; }

    bool isLoggedIn() const { return m_loggedIn; }
    QString currentFolder() const { return m_currentFolder; }

signals:
    void sigShowMessageInTray(QString message);
    void sigReadyWork();
    void sigFtpOperationDone();
    void sigFtpFSOperationDone();

private:
    enum class Command { Login, Cd, Get, Put, MkDir, Rename };

    // Logs in if need be and sends raw commands, in order; the libcurl code.
    int runCommands(const QList<QByteArray> &commands);

    void resetHandle(const QString &remotePath, int timeoutMs);
    // Runs fn on a helper thread and waits for it in a local event loop;
    // in CallerThread mode runs it at once.
    void runOffThread(const std::function<void()> &fn);
    // failureName: the file a failure is told about.
    QByteArray download(const QString &remoteFile, bool *ok, qint64 maxBytes, const QString &failureName);
    int perform();
    void reportFailure(Command cmd, int code, const QString &name);
    QString errorText(int code) const;
    QByteArray urlFor(const QString &remotePath) const;

    QUrl m_endpoint;
    XSettings *m_settings = nullptr; // followed when set
    std::unique_ptr<XSettings> m_ownSettings;
    void *m_curl = nullptr;  // the libcurl easy handle
    void *m_multi = nullptr; // runs it and keeps its connection
    char m_errorBuffer[256] = {};
    int m_loginTimeoutMs = defaultLoginTimeoutMs;
    int m_commandTimeoutMs = defaultCommandTimeoutMs;
    bool m_loggedIn = false;
    bool m_busy = false;
    Mode m_mode = Mode::HelperThread;
    QString m_currentFolder;
    QString m_lastError;
};
