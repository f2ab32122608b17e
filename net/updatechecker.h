#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// What the update manifest announces. The manifest is a small JSON object:
//   {"version": "1.2.0", "url": "https://host/telvir-setup.exe",
//    "text": "what is new", "sha256": "<64 hex digits>"}
// "url" may be relative to the manifest's own address.
struct UpdateManifest
{
    QVersionNumber version;
    QUrl url;
    QString text;
    QString sha256; // lower-case hex
};

// Reads the manifest at Update/manifestUrl at start and then periodically,
// and announces a version newer than the running one with sigNeedUpdate.
// Each newer version is announced once per run.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultIntervalMs = 4 * 60 * 60 * 1000;
    static constexpr int requestTimeoutMs = 15000;

    explicit UpdateChecker(QObject *parent = nullptr,
                           const QString &currentVersion = QStringLiteral(TELVIR_VERSION));

    void setInterval(int ms);

    // Reads the manifest address from the settings; with none, does nothing.
    void start();

    // The last manifest that announced a newer version (its sha256 is what
    // the downloaded installer must match).
    UpdateManifest manifest() const { return m_announced; }

    // Whether the manifest or the installer may be read from url: https, or
    // plain http from this computer itself.
    static bool isAllowedAddress(const QUrl &url);

    // Redirects of the manifest and the installer: at most maxRedirects, each
    // on the same scheme or up to https, and to an allowed address. The
    // request is made to follow them, and checkRedirects() ends the reply
    // made from it at the first one to an address that is not allowed.
    static constexpr int maxRedirects = 5;
    static void followRedirects(QNetworkRequest *request);
    static void checkRedirects(QNetworkReply *reply);

    // Parses manifest bytes; relative "url" values resolve against base.
    static bool parseManifest(const QByteArray &json, const QUrl &base, UpdateManifest *out,
                              QString *why);

signals:
    void sigNeedUpdate(QString url, QString info);
    // Every check ends here, whatever it found.
    void checkFinished();

public slots:
    void checkNow();

private slots:
    void manifestReceived();

private:
    QVersionNumber m_current;
    QUrl m_manifestUrl;
    QTimer m_timer;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    UpdateManifest m_announced;
};
