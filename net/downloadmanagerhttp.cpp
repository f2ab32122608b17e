/*
 * Fetches one file over HTTP in two requests: the public download sends a HEAD, finishedHead reads
 * Accept-Ranges and Content-Length and opens the part file, and the private download sends the
 * GET, with a Range header when ranges are accepted. appendAvailable drains the reply into the
 * part file on readyRead, progress, finish, timeout and pause, and finished checks the error flag
 * and the size before renaming. A single-shot timer restarted at each request and progress report
 * ends a silent transfer as failed. pause aborts the GET but keeps the file and its size as the
 * offset that resume continues from.
 */
#include "net/downloadmanagerhttp.h"

#include "net/updatechecker.h"

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>

DownloadManagerHTTP::DownloadManagerHTTP(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(defaultInactivityMs);
    connect(&m_timer, &QTimer::timeout, this, &DownloadManagerHTTP::timeout);
}

// pause drains and aborts only a running GET, so bytes received so far reach the part file before
// it is closed.
DownloadManagerHTTP::~DownloadManagerHTTP()
{
    // Keep what was received in the part file.
    pause();
    if (m_file) {
        m_file->close();
        delete m_file;
    }
}

void DownloadManagerHTTP::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

void DownloadManagerHTTP::setInactivityTimeout(int ms)
{
    m_timer.setInterval(ms);
}

void DownloadManagerHTTP::download(QUrl url, QString saveFileFullPath)
{
    download(url, saveFileFullPath, QString());
}

void DownloadManagerHTTP::download(QUrl url, QString saveFileFullPath, QString downloadId)
{
    // A new call replaces whatever was going on.
    dropReply();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }

    m_fileName = saveFileFullPath;
    m_downloadId = downloadId;

    // A new download always starts from nothing.
    if (QFile::exists(m_fileName))
        QFile::remove(m_fileName);
    if (QFile::exists(partName()))
        QFile::remove(partName());

    qDebug() << Q_FUNC_INFO << "download: URL=" << url << " ID=" << m_downloadId;

    m_bytesWritten = 0;
    m_startOffset = 0;
    m_totalSize = 0;
    m_acceptRanges = false;
    m_errorReported = false;

    // The previous manager is freed with deleteLater, so its deletion waits until control returns
    // to the event loop.
    if (m_manager)
        m_manager->deleteLater();
    m_manager = new QNetworkAccessManager(this);
    m_manager->setProxy(m_proxy);
    m_request = QNetworkRequest(url);
    UpdateChecker::followRedirects(&m_request);
    // The HEAD comes first to learn whether ranges are accepted and how long the body is before
    // any body bytes arrive.
    m_reply = m_manager->head(m_request);
    UpdateChecker::checkRedirects(m_reply);

    restartInactivityTimer();
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finishedHead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
}

void DownloadManagerHTTP::finishedHead()
{
    m_timer.stop();
    m_acceptRanges = false;
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;

    const auto headers = reply->rawHeaderPairs();
    for (const auto &h : headers)
        emit addLine(QString::fromLatin1(h.first) + QStringLiteral(" = ") + QString::fromLatin1(h.second));

    if (reply->hasRawHeader("Accept-Ranges")) {
        const QByteArray value = reply->rawHeader("Accept-Ranges");
        m_acceptRanges = (value == "bytes");
        qDebug() << Q_FUNC_INFO << "Accept-Ranges = " << value << (m_acceptRanges ? "true" : "false");
    }

    // A missing Content-Length gives 0, which skips both the Range end and the size check in
    // finished.
    m_totalSize = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();

    reply->disconnect(this);
    reply->deleteLater();
    m_reply = nullptr;

    m_request.setRawHeader("Connection", "Keep-Alive");
    m_request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);

    qDebug() << Q_FUNC_INFO << "FName part=" << partName();
    m_file = new QFile(partName());
    if (!m_acceptRanges)
        m_file->remove();
    // Append makes every write land at the end, so the file size is the offset reached.
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        qWarning() << Q_FUNC_INFO << "cannot open" << partName() << m_file->errorString();
        delete m_file;
        m_file = nullptr;
        emit downloadError(m_fileName);
        emit downloadError(m_fileName, m_downloadId);
        emit downloadFailed(m_fileName, m_downloadId);
        return;
    }
    m_startOffset = m_file->size();

    download();
}

// Both the first GET after the HEAD and every resume go through here, using the offset and range
// flag finishedHead or pause left.
void DownloadManagerHTTP::download()
{
    qDebug() << Q_FUNC_INFO << "download()";
    if (!m_file || !m_manager)
        return;

    if (m_acceptRanges) {
        // With an offset of 1000 and a total of 5000 this sends "bytes=1000-5000"; with no known
        // total the range is left open.
        QByteArray range = "bytes=" + QByteArray::number(m_startOffset) + "-";
        if (m_totalSize > 0)
            range += QByteArray::number(m_totalSize);
        m_request.setRawHeader("Range", range);
    } else if (m_file->size() > 0) {
        // Without ranges the server sends the whole body again: start the
        // part file over instead of appending a second copy.
        m_file->resize(0);
        m_startOffset = 0;
    }

    // Clearing the flag per GET keeps an error from an aborted earlier attempt from failing a
    // resumed one.
    m_errorReported = false;
    m_reply = m_manager->get(m_request);
    UpdateChecker::checkRedirects(m_reply);
    // Stream to disk as data arrives rather than holding a whole installer
    // in memory; progress reports alone are rate-limited by the framework.
    m_reply->setReadBufferSize(readBufferBytes);
    restartInactivityTimer();
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadManagerHTTP::appendAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadManagerHTTP::finished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadManagerHTTP::downloadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadManagerHTTP::error);
}

// bytesReceived counts only the current GET, so the offset is added; offset 1000 with 500 of 4000
// received gives 1500 written, a whole of 5000 and 30 percent.
void DownloadManagerHTTP::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_timer.stop();
    m_bytesWritten = m_startOffset + bytesReceived;
    qDebug() << Q_FUNC_INFO << "Download Progress: Received=" << m_bytesWritten
             << ": Total=" << m_startOffset + bytesTotal << " ID=" << m_downloadId;

    appendAvailable();

    // The total is -1 while the server has not told it.
    const qint64 whole = m_startOffset + bytesTotal;
    const int percentage = whole > 0 ? int(double(m_startOffset + bytesReceived) * 100.0 / double(whole)) : 0;
    qDebug() << Q_FUNC_INFO << percentage;

    emit progress(percentage);
    emit sigFileDownloadedProgress(bytesReceived, bytesTotal);
    emit sigFileDownloadedProgressExt(qulonglong(qMax<qint64>(bytesReceived, 0)),
                                      qulonglong(qMax<qint64>(bytesTotal, 0)), m_downloadId);
    restartInactivityTimer();
}

void DownloadManagerHTTP::finished()
{
    qDebug() << Q_FUNC_INFO << "finished";
    m_timer.stop();
    QNetworkReply *reply = m_reply;
    // Returns when the reply was already dropped or the part file was never opened.
    if (!reply || !m_file)
        return;

    appendAvailable();
    // Size is read after the last drain so it includes the final bytes.
    const qint64 size = m_file->size();
    m_file->close();

    qDebug() << Q_FUNC_INFO << "FName part=" << partName();
    qDebug() << Q_FUNC_INFO << "FName full=" << m_fileName;

    // A reply that reported an error still finishes; what it left is not
    // the file, nor is a body of another size than the server announced.
    const bool failed = m_errorReported || reply->error() != QNetworkReply::NoError
                        || (m_totalSize > 0 && size != m_totalSize);

    // renamed stays false on any failure, so a failed transfer and a failed rename both end in the
    // one downloadFailed path.
    bool renamed = false;
    if (!failed) {
        // QFile::rename does not overwrite an existing file, so the old target is removed first.
        if (QFile::exists(m_fileName))
            QFile::remove(m_fileName);
        renamed = QFile::rename(partName(), m_fileName);
        if (!renamed)
            qWarning() << Q_FUNC_INFO << "cannot rename" << partName() << "to" << m_fileName;
    } else {
        qWarning() << Q_FUNC_INFO << "incomplete download:" << reply->errorString() << "size" << size
                   << "expected" << m_totalSize;
    }

    delete m_file;
    m_file = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    m_reply = nullptr;

    if (!renamed) {
        emit downloadFailed(m_fileName, m_downloadId);
        return;
    }
    emit downloadComplete();
    emit downloadComplete(m_fileName);
    emit downloadComplete(m_fileName, m_downloadId);
}

// Only records and reports the error; the reply's finished signal follows, and finished turns the
// flag into a failure.
void DownloadManagerHTTP::error(QNetworkReply::NetworkError code)
{
    qDebug() << Q_FUNC_INFO << "error" << "(" << int(code) << ")";
    m_errorReported = true;
    emit downloadError(m_fileName);
    emit downloadError(m_fileName, m_downloadId);
}

// dropReply disconnects the reply, so no finished will follow; this therefore emits both error and
// failed signals itself.
void DownloadManagerHTTP::timeout()
{
    // A stalled server would otherwise hold the download, and the next
    // attempt with it, for good.
    qWarning() << Q_FUNC_INFO << "nothing received for" << m_timer.interval() << "ms:" << m_request.url().toString();
    appendAvailable();
    dropReply();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    emit downloadError(m_fileName);
    emit downloadError(m_fileName, m_downloadId);
    emit downloadFailed(m_fileName, m_downloadId);
}

// The new offset is the file size after the final drain, so resume's Range starts right after the
// bytes kept.
void DownloadManagerHTTP::pause()
{
    qDebug() << Q_FUNC_INFO << "pause() = " << m_bytesWritten;
    // Only a running GET can be paused; the HEAD has nothing to keep.
    if (!m_reply || !m_file)
        return;
    m_timer.stop();
    appendAvailable();
    dropReply();
    m_file->flush();
    m_startOffset = m_file->size();
    m_bytesWritten = 0;
}

// A no-op while a reply exists; after a timeout or a failed open the file is gone, and download()
// then returns without a request.
void DownloadManagerHTTP::resume()
{
    qDebug() << Q_FUNC_INFO << "resume() = " << m_startOffset;
    if (m_reply)
        return;
    download();
}

void DownloadManagerHTTP::restartInactivityTimer()
{
    m_timer.start();
}

// readAll takes whatever the reply has buffered, which is at most readBufferBytes, so nothing
// received is lost before an abort.
void DownloadManagerHTTP::appendAvailable()
{
    if (m_reply && m_file && m_file->isOpen()) {
        const QByteArray data = m_reply->readAll();
        if (!data.isEmpty() && m_file->write(data) != data.size())
            qWarning() << Q_FUNC_INFO << "cannot write" << partName() << m_file->errorString();
    }
}

// m_reply is cleared and the reply disconnected before abort, so the signals the abort raises
// reach neither finished() nor error().
void DownloadManagerHTTP::dropReply()
{
    m_timer.stop();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}
