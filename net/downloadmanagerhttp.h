#pragma once

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QFile;
class QNetworkAccessManager;

// Downloads one file over HTTP into a local path. The body is appended to
// "<final name>.part", which is renamed to the final name once the transfer
// ends cleanly. Redirects are followed as UpdateChecker::checkRedirects()
// lets them. When the server announces "Accept-Ranges: bytes", pause()
// and resume() continue from the byte reached with a Range request.
class DownloadManagerHTTP : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultInactivityMs = 60000;
    static constexpr qint64 readBufferBytes = 256 * 1024;

    explicit DownloadManagerHTTP(QObject *parent = nullptr);
    ~DownloadManagerHTTP() override;

    void setProxy(const QNetworkProxy &proxy);
    // Silence after which the download ends as failed (downloadError, then
    // downloadFailed); what arrived stays in the part file.
    void setInactivityTimeout(int ms);

    bool isRunning() const { return !m_reply.isNull(); }
    bool rangesAccepted() const { return m_acceptRanges; }

signals:
    void addLine(QString qsLine);
    void downloadComplete();
    void downloadComplete(QString fName);
    void downloadError(QString fName);
    void downloadComplete(QString fName, QString taskId);
    void downloadError(QString fName, QString taskId);
    void progress(int nPercentage);
    void sigFileDownloadedProgress(qlonglong bytesSent, qlonglong bytesTotal);
    void sigFileDownloadedProgressExt(qulonglong bytesSent, qulonglong bytesTotal, QString downloadId);
    // The transfer ended without a usable file (an error was reported, or the
    // size differs from the announced one); the final name was not created.
    void downloadFailed(QString fName, QString taskId);

public slots:
    void download(QUrl url, QString saveFileFullPath, QString downloadId);
    void download(QUrl url, QString saveFileFullPath);
    void pause();
    void resume();

private slots:
    void download();
    void finishedHead();
    void finished();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void error(QNetworkReply::NetworkError code);
    void timeout();
    void appendAvailable();

private:
    void restartInactivityTimer();
    void dropReply();
    QString partName() const { return m_fileName + QStringLiteral(".part"); }

    QString m_fileName;
    QString m_downloadId;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
    QNetworkProxy m_proxy{QNetworkProxy::DefaultProxy};
    QFile *m_file = nullptr;
    qint64 m_totalSize = 0;
    bool m_acceptRanges = false;
    bool m_errorReported = false;
    qint64 m_bytesWritten = 0;
    qint64 m_startOffset = 0;
    QTimer m_timer;
};
