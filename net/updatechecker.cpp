/*
 * Fetches a JSON update manifest once when start() runs and then on every timer tick, and
 * announces a version newer than the running one through sigNeedUpdate. start() reads and vets the
 * address. checkNow() issues at most one request at a time, tracked by m_reply. manifestReceived()
 * takes that reply, parses it with parseManifest() and compares versions. Every completed request
 * ends with checkFinished(). isAllowedAddress() is also called by UpdateInstaller, so the manifest
 * and the installer follow the same address rule.
 */
#include "net/updatechecker.h"

#include "core/xsettings.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

UpdateChecker::UpdateChecker(QObject *parent, const QString &currentVersion)
    : QObject(parent), m_current(QVersionNumber::fromString(currentVersion))
{
    m_timer.setInterval(defaultIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &UpdateChecker::checkNow);
}

void UpdateChecker::setInterval(int ms)
{
    m_timer.setInterval(ms);
}

void UpdateChecker::start()
{
    XSettings settings;
    settings.readSettings();
    // Surrounding whitespace is dropped. An empty address, or one cleared below, makes every later
    // checkNow() return at once, whether it comes from the timer or from a direct call.
    m_manifestUrl = QUrl(settings.updateManifestUrl.trimmed());
    if (m_manifestUrl.isEmpty()) {
        qDebug() << Q_FUNC_INFO << "no update manifest configured";
        return;
    }
    if (!isAllowedAddress(m_manifestUrl)) {
        qWarning() << Q_FUNC_INFO << "update manifest refused, not https:" << m_manifestUrl.toString();
        m_manifestUrl.clear();
        return;
    }
    qDebug() << Q_FUNC_INFO << "manifest" << m_manifestUrl.toString();
    checkNow();
    m_timer.start();
}

void UpdateChecker::checkNow()
{
    // m_reply is a QPointer and is non-null only while a request is in flight, so a tick during a
    // slow request is skipped instead of starting a second one.
    if (m_manifestUrl.isEmpty() || m_reply)
        return;
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    QNetworkRequest request(m_manifestUrl);
    request.setTransferTimeout(requestTimeoutMs);
    followRedirects(&request);
    m_reply = m_manager->get(request);
    // Connected right after get(), before the event loop can deliver any of the reply's signals,
    // so the first redirect is already checked.
    checkRedirects(m_reply);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::manifestReceived);
}

void UpdateChecker::manifestReceived()
{
    QNetworkReply *reply = m_reply;
    // Cleared first so that checkNow() can start a new request even when this one fails below.
    // deleteLater() keeps the reply usable until this slot returns.
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << Q_FUNC_INFO << "cannot read the update manifest:" << reply->errorString();
        emit checkFinished();
        return;
    }

    UpdateManifest m;
    QString why;
    // A relative installer address is relative to where the manifest was found.
    if (!parseManifest(reply->readAll(), reply->url(), &m, &why)) {
        qWarning() << Q_FUNC_INFO << "bad update manifest:" << why;
        emit checkFinished();
        return;
    }

    qDebug() << Q_FUNC_INFO << "current" << m_current.toString() << "offered" << m.version.toString();
    // Each version is announced at most once per run. With 1.2.0 running, an offer of 1.3.0 is
    // announced, the same 1.3.0 on the next tick is not, and a later 1.4.0 is.
    if (m.version > m_current && m.version != m_announced.version) {
        m_announced = m;
        emit sigNeedUpdate(m.url.toString(), m.text);
    }
    emit checkFinished();
}

bool UpdateChecker::isAllowedAddress(const QUrl &url)
{
    // The installer runs elevated and its checksum comes with the manifest:
    // whoever can change either on the way can run anything. Only a server on
    // this computer cannot be tampered with from the network.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void UpdateChecker::followRedirects(QNetworkRequest *request)
{
    // Same scheme or up to https: the framework refuses the others.
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request->setMaximumRedirectsAllowed(maxRedirects);
}

void UpdateChecker::checkRedirects(QNetworkReply *reply)
{
    // The lambda's context object is the reply itself, so the connection goes away with it.
    // abort() ends the reply with an error, which manifestReceived() then reports.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &to) {
        if (isAllowedAddress(to)) {
            qDebug() << "UpdateChecker::checkRedirects" << "redirected to" << to.toString();
            return;
        }
        qWarning() << "UpdateChecker::checkRedirects" << "redirect refused:" << to.toString();
        reply->abort();
    });
}

bool UpdateChecker::parseManifest(const QByteArray &json, const QUrl &base, UpdateManifest *out,
                                  QString *why)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = QStringLiteral("not a JSON object: ") + parseError.errorString();
        return false;
    }
    const QJsonObject o = doc.object();

    const QString versionText = o.value(QStringLiteral("version")).toString();
    static const QRegularExpression dotted(QRegularExpression::anchoredPattern(QStringLiteral("\\d+(\\.\\d+)*")));
    const QVersionNumber version = QVersionNumber::fromString(versionText);
    // fromString() also accepts the leading numbers of text such as 1.2.0-rc, so it is the
    // anchored pattern that rejects suffixes and an empty or missing version.
    if (!dotted.match(versionText).hasMatch() || version.isNull()) {
        *why = QStringLiteral("bad version \"%1\"").arg(versionText);
        return false;
    }

    const QUrl url = base.resolved(QUrl(o.value(QStringLiteral("url")).toString()));
    if (!url.isValid() || url.fileName().isEmpty()) {
        *why = QStringLiteral("bad url \"%1\"").arg(url.toString());
        return false;
    }
    if (!isAllowedAddress(url)) {
        *why = QStringLiteral("url not https \"%1\"").arg(url.toString());
        return false;
    }

    // Without a checksum the installer could not be verified, so it is never offered.
    const QString sha = o.value(QStringLiteral("sha256")).toString().toLower();
    // The value is lower-cased before the check, so upper-case digits pass and out->sha256 always
    // holds lower-case hex.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!hex.match(sha).hasMatch()) {
        *why = QStringLiteral("bad sha256 \"%1\"").arg(sha);
        return false;
    }

    out->version = version;
    out->url = url;
    out->text = o.value(QStringLiteral("text")).toString();
    out->sha256 = sha;
    return true;
}
