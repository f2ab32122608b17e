/*
 * Carries out FTP operations (login, listing, size, download, upload, make folder, delete, rename,
 * close) through libcurl for a Qt object used from its caller's thread. Each operation resets the
 * one easy handle with resetHandle, sets its own options and hands it to perform, which runs the
 * transfer on the multi handle, on a helper thread unless the mode is CallerThread, while a local
 * event loop keeps the caller's events moving. The multi handle's connection cache keeps the
 * control connection between operations, and m_loggedIn records whether the last transfer
 * succeeded, so connectToFtp logs in again only after a failure or close. Because events run while
 * a transfer waits, the public operations refuse to start while m_busy is set.
 */
#include "delivery/qdownloadmanagerftp.h"

#include "core/xsettings.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace {

// curl_global_init must run once per process before handles are made; call_once keeps it to one
// call even when managers are built on several threads.
void globalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The bytes of an upload and how far libcurl has read into them; data is borrowed, so its
// QByteArray must outlive the transfer.
struct UploadSource {
    const QByteArray *data;
    qint64 offset;
};

// Read callback for an upload: copies at most size*count bytes from the offset and advances it,
// and returning 0 at the end tells libcurl the upload is complete. For 5000 bytes read in
// 4096-byte calls it returns 4096, then 904, then 0.
size_t readFromBuffer(char *dest, size_t size, size_t count, void *userp)
{
    auto *src = static_cast<UploadSource *>(userp);
    const qint64 left = src->data->size() - src->offset;
    const qint64 n = qMin<qint64>(left, qint64(size * count));
    if (n > 0) {
        std::memcpy(dest, src->data->constData() + src->offset, size_t(n));
        src->offset += n;
    }
    return size_t(n);
}

// Write callback that keeps every byte; returning the full size*count tells libcurl all of it was
// taken.
size_t writeToBuffer(char *data, size_t size, size_t count, void *userp)
{
    static_cast<QByteArray *>(userp)->append(data, int(size * count));
    return size * count;
}

// A download kept in memory, up to a limit.
struct DownloadSink {
    QByteArray data;
    qint64 maxBytes = -1; // -1: no limit
    bool full = false;    // the limit was reached: the rest was refused
};

// Write callback with a cap. With maxBytes 100, 80 bytes stored and a 50-byte chunk arriving, 20
// bytes are appended, full is set and 0 is returned, which libcurl treats as a write error and
// ends the transfer; download then keeps the cut data because full is set.
size_t writeToSink(char *data, size_t size, size_t count, void *userp)
{
    auto *sink = static_cast<DownloadSink *>(userp);
    const qint64 n = qint64(size * count);
    if (sink->maxBytes >= 0 && sink->data.size() + n > sink->maxBytes) {
        sink->data.append(data, int(sink->maxBytes - sink->data.size()));
        sink->full = true;
        return 0; // ends the transfer
    }
    sink->data.append(data, int(n));
    return size_t(n);
}

// Runs one transfer. The multi interface with a short poll keeps a transfer
// from idling up to a second between steps (seen with passive data
// connections under curl_easy_perform: libcurl connects the data connection
// only at its next step and sets no timer for it), and its connection cache
// keeps the session between transfers. That idle poll follows an answer of
// the server, so the poll after any activity is a millisecond; waits for a
// slow server grow it again.
CURLcode performOnMulti(void *multi, void *easy)
{
    // Attaching the easy handle to the multi lets its connection cache reuse the control
    // connection left by the previous transfer.
    curl_multi_add_handle(multi, easy);
    int running = 1;
    int pollMs = 1;
    while (running) {
        // Stops when the multi reports an error or the one transfer is no longer running.
        if (curl_multi_perform(multi, &running) != CURLM_OK || !running)
            break;
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, pollMs, &ready);
        // After a poll that saw activity the next waits 1 ms; idle polls double it, 1, 2, 4, 8,
        // then stay at 10 ms.
        pollMs = ready > 0 ? 1 : qMin(pollMs * 2, 10);
    }
    CURLcode result = CURLE_FAILED_INIT; // no verdict: the multi itself failed
    int queued = 0;
    // The transfer's own result is in its CURLMSG_DONE message; without one the CURLE_FAILED_INIT
    // above is returned.
    while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
            result = msg->data.result;
    }
    // Detaching frees the easy handle for the next resetHandle while the connection stays in the
    // multi's cache.
    curl_multi_remove_handle(multi, easy);
    return result;
}

// Codes where no FTP server was reached or it did not answer as one; connectToFtp reports these as
// a connection error with a tray message, apart from time-outs and refused logins.
bool isConnectFailure(int code)
{
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT
        || code == CURLE_WEIRD_SERVER_REPLY;
}

// A mask of fixed length, so the log tells neither the password nor its length.
const char *const kPasswordMask = "********";

} // namespace

// Without a settings object a private one is made and owned by m_ownSettings. The delegated
// constructor creates the curl handles first; the endpoint is then read from the file, and
// m_settings lets connectToFtp pick up later changes.
QDownloadManagerFTP::QDownloadManagerFTP(XSettings *settings, QObject *parent)
    : QDownloadManagerFTP(QUrl(), parent)
{
    if (!settings) {
        m_ownSettings = std::make_unique<XSettings>();
        settings = m_ownSettings.get();
    }
    m_settings = settings;
    m_endpoint = endpointFromSettings(*m_settings);
}

// Creates the easy and multi handles that every operation reuses; the endpoint carries host, port,
// user and password.
QDownloadManagerFTP::QDownloadManagerFTP(const QUrl &endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(endpoint)
{
    globalInitOnce();
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
}

// The multi handle is cleaned up first, which closes its cached connection, then the easy handle.
QDownloadManagerFTP::~QDownloadManagerFTP()
{
    curl_multi_cleanup(m_multi);
    curl_easy_cleanup(m_curl);
}

// Rereads the settings file and builds an ftp URL of host, port, user and password; connectToFtp
// compares whole URLs, so a change in any part counts as a new endpoint.
QUrl QDownloadManagerFTP::endpointFromSettings(XSettings &settings)
{
    settings.readSettings();
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(settings.vFtpHost);
    url.setPort(settings.vFtpPort);
    url.setUserName(settings.vFtpUser);
    url.setPassword(settings.vFtpPswd);
    return url;
}

void QDownloadManagerFTP::setTimeouts(int loginMs, int commandMs)
{
    m_loginTimeoutMs = loginMs;
    m_commandTimeoutMs = commandMs;
}

QByteArray QDownloadManagerFTP::urlFor(const QString &remotePath) const
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(m_endpoint.host());
    url.setPort(m_endpoint.port(2100));
    url.setPath(remotePath.startsWith(QLatin1Char('/')) ? remotePath
                                                        : QLatin1Char('/') + remotePath);
    return url.toEncoded();
}

// Prepares the easy handle for one operation: the previous operation's options are cleared, then
// URL, credentials, error buffer and timeouts are set; timeoutMs bounds the whole transfer, the
// login timeout only connecting.
void QDownloadManagerFTP::resetHandle(const QString &remotePath, int timeoutMs)
{
    // curl_easy_reset keeps the live connection, only the options go.
    curl_easy_reset(m_curl);
    // Cleared so errorText shows this transfer's message, not one left from an earlier one.
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_curl, CURLOPT_URL, urlFor(remotePath).constData());
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_endpoint.userName().toUtf8().constData());
    curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_endpoint.password().toUtf8().constData());
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Keeps libcurl from using signals for its timeouts, since transfers run on a helper thread.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_loginTimeoutMs));
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, long(timeoutMs));
    // Also bounds the wait for the answer to QUIT when the session ends.
    curl_easy_setopt(m_curl, CURLOPT_FTP_RESPONSE_TIMEOUT, long(qMax(1, m_commandTimeoutMs / 1000)));
}

// In CallerThread mode fn simply runs and blocks. Otherwise a new thread runs it while a local
// event loop serves the caller's events until the thread finishes; wait ensures it has returned
// before it is deleted. Events handled meanwhile may call into this object again.
void QDownloadManagerFTP::runOffThread(const std::function<void()> &fn)
{
    if (m_mode == Mode::CallerThread) {
        fn();
        return;
    }
    QEventLoop loop;
    QThread *thread = QThread::create(fn);
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
}

// The helper thread gets copies of both handle pointers; code is written there and read only after
// runOffThread has returned.
int QDownloadManagerFTP::perform()
{
    CURLcode code = CURLE_OK;
    void *handle = m_curl;
    void *multi = m_multi;
    runOffThread([handle, multi, &code] { code = performOnMulti(multi, handle); });
    // Any failure may have cost the control connection.
    m_loggedIn = (code == CURLE_OK);
    m_lastError = code == CURLE_OK ? QString() : errorText(int(code));
    return int(code);
}

// Prefers libcurl's detailed message from the error buffer and falls back to the generic text of
// the code when it is empty.
QString QDownloadManagerFTP::errorText(int code) const
{
    const QString detail = QString::fromUtf8(m_errorBuffer);
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(code))) : detail;
}

// Logs in with a NOBODY request on the root folder, so libcurl connects and sends the credentials
// without transferring a file. On success sigReadyWork is emitted; failures are told apart as
// connection error, time-out, refused login or other, and only the first and third reach the tray.
bool QDownloadManagerFTP::connectToFtp()
{
    // Told only when it logs in: every operation of a session comes here.
    if (m_loggedIn)
        return true;
    qDebug() << Q_FUNC_INFO << "Connect";
    // Taken at login only, so one session stays on one server.
    if (m_settings) {
        // Only here are the settings reread, so an endpoint changed in the file takes effect at
        // the next login.
        const QUrl current = endpointFromSettings(*m_settings);
        if (current != m_endpoint) {
            qDebug() << Q_FUNC_INFO << "FTP server from the settings:" << current.host()
                     << current.port(2100);
            m_endpoint = current;
        }
    }
    qDebug() << Q_FUNC_INFO << "State=" << 0;
    qDebug() << Q_FUNC_INFO << "Need reconnect ot FTP";
    qDebug() << Q_FUNC_INFO << "Loop start";
    resetHandle(QStringLiteral("/"), m_loginTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    const int code = perform();
    qDebug() << Q_FUNC_INFO << "Loop end";

    if (isConnectFailure(code)) {
        const QString text = QStringLiteral("Ошибка подключения к FTP.");
        qCritical() << text << errorText(code);
        emit sigShowMessageInTray(text);
        return false;
    }
    // A time-out is only logged, with no tray message.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        qWarning() << Q_FUNC_INFO << "Time-out" << errorText(code);
        return false;
    }
    qDebug() << "Connect done to FTP. Start Login";
    qDebug() << "Login=" << m_endpoint.userName();
    qDebug() << "PSWD=" << kPasswordMask;
    if (code == CURLE_LOGIN_DENIED) {
        const QString text = QStringLiteral("FTP: ошибка авторизации");
        emit sigShowMessageInTray(text);
        qCritical() << text;
        return false;
    }
    if (code != CURLE_OK) {
        qCritical() << Q_FUNC_INFO << errorText(code);
        return false;
    }
    qDebug() << "Login done";
    emit sigReadyWork();
    return true;
}

// Logs a failed operation with libcurl's error text; get, put, mkdir and rename also show a tray
// message, Cd only logs and Login does nothing here.
void QDownloadManagerFTP::reportFailure(Command cmd, int code, const QString &name)
{
    QString tray;
    switch (cmd) {
    case Command::Login:
        break;
    case Command::Cd:
        qCritical() << "FTP: ошибка пути" << name << errorText(code);
        break;
    case Command::Get:
        tray = QStringLiteral("Ошибка получения файла по FTP");
        qCritical() << "Ошибка получения файла в" << name << " по FTP" << errorText(code);
        break;
    case Command::Put:
        tray = QStringLiteral("Ошибка загрузки файла на FTP");
        qCritical() << "Ошибка загрузки файла" << name << " на FTP" << errorText(code);
        break;
    case Command::MkDir:
        tray = QStringLiteral("Ошибка создания папки на FTP");
        qCritical() << tray << name << errorText(code);
        break;
    case Command::Rename:
        // The last step of an upload: the cashier hears of a failed upload.
        tray = QStringLiteral("Ошибка загрузки файла на FTP");
        qCritical() << "Ошибка переименования файла" << name << "на FTP" << errorText(code);
        break;
    }
    if (!tray.isEmpty())
        emit sigShowMessageInTray(tray);
}

// Sends raw FTP commands as CURLOPT_QUOTE on a NOBODY request to the root, so the commands run and
// no file moves; a command the server rejects ends the list with CURLE_QUOTE_ERROR. The result of
// connectToFtp is left aside: the command transfer connects by itself and its code tells the
// outcome.
int QDownloadManagerFTP::runCommands(const QList<QByteArray> &commands)
{
    connectToFtp();
    curl_slist *quote = nullptr;
    for (const QByteArray &command : commands)
        quote = curl_slist_append(quote, command.constData());
    resetHandle(QStringLiteral("/"), m_commandTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_QUOTE, quote);
    const int code = perform();
    // The list is detached from the handle before it is freed, so the handle keeps no pointer to
    // freed memory.
    curl_easy_setopt(m_curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    return code;
}

// Makes one folder with MKD, adding a leading slash to a relative name; returns false at once
// while another operation runs.
bool QDownloadManagerFTP::mkPath(const QString &remoteFolder)
{
    qDebug() << Q_FUNC_INFO << "Create FTP directory" << remoteFolder;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return false;
    }
    m_busy = true;
    QString folder = remoteFolder;
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    const int code = runCommands({"MKD " + folder.toUtf8()});
    if (code != CURLE_OK)
        reportFailure(Command::MkDir, code, remoteFolder);
    m_busy = false;
    emit sigFtpFSOperationDone();
    return code == CURLE_OK;
}

// answered, when given, tells whether the server gave any verdict, a refusal included, as against
// no answer at all.
bool QDownloadManagerFTP::remove(const QString &remoteFile, bool *answered)
{
    if (answered)
        *answered = false;
    qDebug() << Q_FUNC_INFO << "Delete on FTP" << remoteFile;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return false;
    }
    m_busy = true;
    const int code = runCommands({"DELE " + remoteFile.toUtf8()});
    if (answered) // a refusal ("550") is an answer too
        *answered = code == CURLE_OK || code == CURLE_QUOTE_ERROR;
    if (code != CURLE_OK)
        qWarning() << Q_FUNC_INFO << "not deleted:" << remoteFile << errorText(code);
    m_busy = false;
    emit sigFtpFSOperationDone();
    return code == CURLE_OK;
}

bool QDownloadManagerFTP::upload(const QString &localFile, const QString &remoteFile)
{
    qDebug() << Q_FUNC_INFO << "Upload file to FTP" << localFile << remoteFile;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return false;
    }
    m_busy = true;
    connectToFtp();
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly)) {
        // This early return leaves sigFtpFSOperationDone unsent.
        qCritical() << Q_FUNC_INFO << "Error open for read file " << localFile;
        m_busy = false;
        return false;
    }
    // Task files are small: read whole, so the helper thread touches no QFile.
    const QByteArray data = file.readAll();
    file.close();
    UploadSource source{&data, 0};
    resetHandle(remoteFile, m_commandTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, readFromBuffer);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, &source);
    // Giving the size up front tells libcurl where the upload ends.
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
    const int code = perform();
    if (code != CURLE_OK)
        reportFailure(Command::Put, code, remoteFile);
    m_busy = false;
    emit sigFtpFSOperationDone();
    return code == CURLE_OK;
}

bool QDownloadManagerFTP::rename(const QString &from, const QString &to)
{
    qDebug() << Q_FUNC_INFO << "Rename on FTP" << from << to;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return false;
    }
    m_busy = true;
    // RNFR and RNTO go in one list so they run back to back on the same connection; a failure of
    // either is reported under the target name.
    const int code = runCommands({"RNFR " + from.toUtf8(), "RNTO " + to.toUtf8()});
    if (code != CURLE_OK)
        reportFailure(Command::Rename, code, to);
    m_busy = false;
    emit sigFtpFSOperationDone();
    return code == CURLE_OK;
}

// Returns the size, -1 for a missing file or no answer, and -2 when the server answered without a
// size. answered must not be null; it becomes true for a size or a missing file and stays false on
// other failures.
qint64 QDownloadManagerFTP::remoteSize(const QString &remoteFile, bool *answered)
{
    *answered = false;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return -1;
    }
    m_busy = true;
    connectToFtp();
    // No body: libcurl asks SIZE (in binary mode) and transfers nothing but
    // a "Content-Length" line of its own, kept from stdout here.
    QByteArray headers;
    resetHandle(remoteFile, m_commandTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, writeToBuffer);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &headers);
    const int code = perform();
    curl_off_t size = -1;
    if (code == CURLE_OK)
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    m_busy = false;
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
        // A verdict: the server answered, the session goes on.
        m_loggedIn = true;
        *answered = true;
        return -1;
    }
    if (code != CURLE_OK) {
        qWarning() << Q_FUNC_INFO << "No size for" << remoteFile << errorText(code);
        return -1;
    }
    *answered = true;
    // libcurl gives -1 when it learned no length; that is turned into -2 so it differs from a
    // missing file.
    return size < 0 ? -2 : qint64(size);
}

// Lists names only (DIRLISTONLY); the trailing slash makes libcurl treat the path as a folder. ok
// must not be null and is true only when the listing came.
QStringList QDownloadManagerFTP::list(const QString &remoteFolder, bool *ok)
{
    *ok = false;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return {};
    }
    m_busy = true;
    connectToFtp();
    QString folder = remoteFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    QByteArray names;
    resetHandle(folder, m_commandTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, writeToBuffer);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &names);
    const int code = perform();
    m_busy = false;
    if (code != CURLE_OK) {
        qCritical() << "Ошибка получения списка файлов FTP" << remoteFolder << errorText(code);
        return {};
    }
    *ok = true;
    QStringList result;
    // trimmed also removes a trailing CR, and only the part after the last slash is kept, so
    // "out/a.xml" gives "a.xml"; empty lines are dropped.
    for (const QByteArray &line : names.split('\n')) {
        const QByteArray name = line.trimmed();
        if (!name.isEmpty())
            result << QString::fromUtf8(name).section(QLatin1Char('/'), -1);
    }
    return result;
}

// Checks that a folder can be entered with a NOBODY request on it. m_currentFolder is set before
// the check, whatever its outcome, and this method does not look at m_busy.
bool QDownloadManagerFTP::cd(const QString &remoteFolder)
{
    qDebug() << Q_FUNC_INFO << "Run CD " << remoteFolder;
    m_currentFolder = remoteFolder;
    QString folder = remoteFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    resetHandle(folder, m_commandTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    const int code = perform();
    if (code != CURLE_OK)
        reportFailure(Command::Cd, code, remoteFolder);
    else
        qDebug() << "CD done";
    emit sigFtpFSOperationDone();
    return code == CURLE_OK;
}

// Shared body of fetch and get, called with m_busy already set. maxBytes -1 means no limit; a
// transfer cut at the limit counts as success with the first maxBytes bytes, and failureName is
// the name put in the failure log.
QByteArray QDownloadManagerFTP::download(const QString &remoteFile, bool *ok, qint64 maxBytes,
                                         const QString &failureName)
{
    *ok = false;
    connectToFtp();
    // The session's folder is left to libcurl: it changes folder only when
    // the file lies in another one, so a run of files in one folder costs
    // one transfer each and nothing more.
    DownloadSink sink;
    sink.maxBytes = maxBytes;
    resetHandle(remoteFile, m_commandTimeoutMs);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, writeToSink);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &sink);
    const int code = perform();
    if (code != CURLE_OK && !sink.full) {
        reportFailure(Command::Get, code, failureName);
        return QByteArray();
    }
    *ok = true;
    return sink.data;
}

// Downloads into memory, at most maxBytes bytes unless it is -1; ok must not be null and is true
// only when data came.
QByteArray QDownloadManagerFTP::fetch(const QString &remoteFile, bool *ok, qint64 maxBytes)
{
    *ok = false;
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return QByteArray();
    }
    m_busy = true;
    const QByteArray bytes = download(remoteFile, ok, maxBytes, remoteFile);
    m_busy = false;
    emit sigFtpFSOperationDone();
    return bytes;
}

// Saves remoteFile into localFile, creating its folder, and returns the content as UTF-8 text or
// an empty string on failure. m_currentFolder takes the remote folder: "in/a.xml" gives "in",
// while "a.xml" and "/a.xml" give "/".
QString QDownloadManagerFTP::get(const QString &remoteFile, const QString &localFile)
{
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return QString();
    }
    m_busy = true;
    const int slash = remoteFile.lastIndexOf(QLatin1Char('/'));
    m_currentFolder = slash > 0 ? remoteFile.left(slash) : QStringLiteral("/");

    QFile file(localFile);
    QDir().mkpath(QFileInfo(localFile).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical() << Q_FUNC_INFO
                    << QStringLiteral("Не могу сохранить файл с FTP в %1. Ошибка %2")
                           .arg(localFile, file.errorString());
        m_busy = false;
        return QString();
    }
    bool ok = false;
    const QByteArray bytes = download(remoteFile, &ok, -1, localFile);
    // A short write counts as a failure too, and the file is then removed below.
    if (ok && file.write(bytes) != bytes.size()) {
        qCritical() << Q_FUNC_INFO
                    << QStringLiteral("Не могу сохранить файл с FTP в %1. Ошибка %2")
                           .arg(localFile, file.errorString());
        ok = false;
    }
    file.close();
    if (!ok)
        file.remove();
    m_busy = false;
    emit sigFtpFSOperationDone();
    return ok ? QString::fromUtf8(bytes) : QString();
}

// Ends the session: a fresh multi handle replaces the old one, m_loggedIn is cleared so the next
// operation logs in again, and the old handle is cleaned up through runOffThread.
void QDownloadManagerFTP::close()
{
    qDebug() << Q_FUNC_INFO << "Close";
    if (m_busy) {
        qWarning() << Q_FUNC_INFO << "Busy with another operation";
        return;
    }
    m_busy = true;
    // The multi handle holds the connection; cleaning it up sends QUIT and
    // waits for the answer. Events run meanwhile: the old handle is detached
    // first, so nothing started then can use it or free it a second time.
    void *old = m_multi;
    m_multi = curl_multi_init();
    m_loggedIn = false;
    runOffThread([old] { curl_multi_cleanup(old); });
    m_busy = false;
    emit sigFtpFSOperationDone();
}
