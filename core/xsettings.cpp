#include "core/xsettings.h"

#include "core/inireader.h"
#include "core/owneronly.h"
#include "core/secretstore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

const char *const XSettings::fileName = "zuredovar_ivoviduva.ini";

namespace {
const QString kDefaultPathDB = QStringLiteral("C:\\ProgramData\\Unistream\\Bank\\Data\\usdb.gdb");
const QString kDefaultFNS = QStringLiteral("www.nalog.gov.ru");
}

QString XSettings::defaultTaskPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Velmora\\Checks");
#else
    return QDir::homePath() + QStringLiteral("/Velmora/Checks");
#endif
}

QString XSettings::defaultContactPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Contact\\Out");
#else
    return QDir::homePath() + QStringLiteral("/Contact/Out");
#endif
}

QString XSettings::defaultTunnelProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("plink.exe");
#else
    return QStringLiteral("plink");
#endif
}

XSettings::XSettings(QObject *parent)
    : QObject(parent)
{
    readSettings();
}

QString XSettings::resourceText(const QString &name, const QString &fallback)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return fallback;
    return QString::fromUtf8(f.readAll());
}

const std::vector<XSettings::Key> &XSettings::keys()
{
    // Defaults are what QSettings::value() was always given: comission reads
    // "0.0" and nalogNum "4" through toDouble()/toInt(), like a stored text.
    static const std::vector<Key> table = {
        {"Base", "path", &XSettings::path, &XSettings::defaultTaskPath},
        {"Base", "startSlipNum", &XSettings::startSlipNum, 0},
        {"Base", "pathDB", &XSettings::pathDB, kDefaultPathDB},
        {"Base", "srvDB", &XSettings::srvDB, QStringLiteral("127.0.0.1")},
        {"Base", "userId", &XSettings::userId, -1},
        {"Base", "splitKassir", &XSettings::splitKassir, false},
        {"Base", "pathXmlContact", &XSettings::pathXmlContact, &XSettings::defaultContactPath},
        {"Base", "userDB", &XSettings::userDB, QStringLiteral("sysdba")},
        {"Base", "pswdDB", &XSettings::pswdDB, QStringLiteral("masterkey"), Key::Secret},
        {"Base", "lookBack", &XSettings::lookBack, 1000},

        {"Other", "printerName", &XSettings::printerName, QString()},
        {"Other", "logToFile", &XSettings::logToFile, true},
        {"Other", "logDays", &XSettings::logDays, 60},
        {"Other", "answerWaitMinutes", &XSettings::answerWaitMinutes, 3},

        {"Slip", "comission", &XSettings::comission, QStringLiteral("0.0")},
        {"Slip", "yslovia", &XSettings::yslovia, &XSettings::defYslovia},
        {"Slip", "nalogNum", &XSettings::nalogNum, QStringLiteral("4")},
        {"Slip", "autoCheck", &XSettings::autoCheck, false},
        {"Slip", "wideType", &XSettings::wideType, false},
        {"Slip", "printComissionOnFR", &XSettings::printComissionOnFR, true},
        {"Slip", "comissionContact", &XSettings::comissionContact, QStringLiteral("0.0")},
        {"Slip", "comissionContactCUR", &XSettings::comissionContactCUR, QStringLiteral("0.0")},
        {"Slip", "ysloviaContact", &XSettings::ysloviaContact, &XSettings::defYsloviaContact},
        {"Slip", "nalogNumContact", &XSettings::nalogNumContact, QStringLiteral("4")},
        {"Slip", "printComissionOnFRContact", &XSettings::printComissionOnFRContact, true},

        {"SlipPrint", "SNO", &XSettings::SNO, QStringLiteral("ЕСН")},
        {"SlipPrint", "FNS", &XSettings::FNS, kDefaultFNS},
        {"SlipPrint", "User", &XSettings::User, QString()},
        {"SlipPrint", "Adress", &XSettings::Address, QString()}, // misspelt in every stored file
        {"SlipPrint", "Kassir", &XSettings::Kassir, QString()},
        {"SlipPrint", "INN", &XSettings::INN, QString()},
        {"SlipPrint", "SNKKT", &XSettings::SNKKT, QString()},
        {"SlipPrint", "IsAutoSlip", &XSettings::IsAutoSlip, false},

        {"Ftp", "isUseFtp", &XSettings::isUseFtp, false},
        {"Ftp", "vFtpUser", &XSettings::vFtpUser, QString()},
        {"Ftp", "vFtpPswd", &XSettings::vFtpPswd, QString(), Key::Secret},
        {"Ftp", "vFtpPath", &XSettings::vFtpPath, QString()},
        {"Ftp", "vFtpHost", &XSettings::vFtpHost, QStringLiteral(TELVIR_DEFAULT_FTP_HOST)},
        {"Ftp", "vFtpPort", &XSettings::vFtpPort, 2100},

        {"Tunnel", "host", &XSettings::tunnelHost, QStringLiteral(TELVIR_DEFAULT_TUNNEL_HOST)},
        {"Tunnel", "port", &XSettings::tunnelPort, 22},
        {"Tunnel", "login", &XSettings::tunnelLogin, QStringLiteral("unistream")},
        {"Tunnel", "password", &XSettings::tunnelPassword, QString(), Key::Secret},
        {"Tunnel", "hostKey", &XSettings::tunnelHostKey, QString()},
        {"Tunnel", "keyFile", &XSettings::tunnelKeyFile, QString()},
        {"Tunnel", "program", &XSettings::tunnelProgram, &XSettings::defaultTunnelProgram},

        {"Update", "manifestUrl", &XSettings::updateManifestUrl, QString()},
    };
    return table;
}

const XSettings::Key *XSettings::findKey(const Field &field)
{
    for (const Key &k : keys())
        if (k.field == field)
            return &k;
    return nullptr;
}

const XSettings::Key *XSettings::findKey(const QString &path)
{
    for (const Key &k : keys())
        if (k.path() == path)
            return &k;
    return nullptr;
}

QString XSettings::Key::path() const
{
    return QString::fromLatin1(group) + QLatin1Char('/') + QString::fromLatin1(name);
}

int XSettings::Key::type() const
{
    return std::visit([](auto m) {
        using T = std::remove_reference_t<decltype(std::declval<XSettings>().*m)>;
        return qMetaTypeId<T>();
    }, field);
}

QVariant XSettings::Key::get(const XSettings &s) const
{
    return std::visit([&s](auto m) { return QVariant(s.*m); }, field);
}

namespace {

// A person types "1,5" for one and a half; one comma and no point is taken
// for a decimal comma. Anything else that is no number reads as 0, as before.
double toDouble(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok || v.userType() != QMetaType::QString)
        return d;
    QString text = v.toString();
    if (text.count(QLatin1Char(',')) != 1 || text.contains(QLatin1Char('.')))
        return d;
    const double withPoint = text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? withPoint : d;
}

} // namespace

void XSettings::Key::set(XSettings &s, const QVariant &v) const
{
    std::visit([&](auto m) {
        auto &f = s.*m;
        using T = std::remove_reference_t<decltype(f)>;
        if constexpr (std::is_same_v<T, int>)
            f = v.toInt();
        else if constexpr (std::is_same_v<T, bool>)
            f = v.toBool();
        else if constexpr (std::is_same_v<T, double>)
            f = toDouble(v);
        else
            f = v.toString();
    }, field);
}

void XSettings::readSettings()
{
    if (m_inMemory)
        return;
    defYslovia = resourceText(QStringLiteral(":/yslovia.txt"), defYslovia);
    defYsloviaContact = resourceText(QStringLiteral(":/ysloviaContact.txt"), defYsloviaContact);

    // Not QSettings: it reads a value typed with a comma as a list and
    // UTF-8 typed in an editor as Latin-1.
    const QVariantMap values = IniReader::readFile(QString::fromLatin1(fileName));
    for (const Key &k : keys())
        k.set(*this, IniReader::value(values, k.path(), k.defaultValue(*this)));
    readSecrets(values);
}

namespace {

// Every write goes through QSettings without a codec, so the file keeps the
// form QSettings gives it (non-ASCII text as \x escapes), which every
// version of the program reads. But QSettings rewrites the whole file from
// its own reading of it: a value typed by hand with a comma would go back as
// a list, UTF-8 text as escaped Latin-1. So every value QSettings reads
// otherwise than readSettings() does is first set to what readSettings()
// reads. A file the program wrote reads the same both ways and is written
// as before.
void keepValuesAsRead(QSettings &s)
{
    // Else a byte order mark makes QSettings write raw UTF-8.
    s.setIniCodec(static_cast<QTextCodec *>(nullptr));
    const QVariantMap values = IniReader::readFile(QString::fromLatin1(XSettings::fileName));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (it.value().userType() == QMetaType::QString && s.value(it.key()) != it.value())
            s.setValue(it.key(), it.value());
}

// Nothing else would tell: a settings file that cannot be written keeps
// startSlipNum where it was, and the scan returns to the same transfers.
void syncOrComplain(QSettings &s)
{
    s.sync();
    if (s.status() != QSettings::NoError)
        qCritical() << "Не могу записать файл настроек" << s.fileName();
}

const QStringList &secretPaths()
{
    static const QStringList paths = [] {
        QStringList p;
        for (const XSettings::Key &k : XSettings::keys())
            if (k.storage == XSettings::Key::Secret)
                p << k.path();
        return p;
    }();
    return paths;
}

// With no credential store the file holds passwords: only its owner may
// read it. A missing file is created empty first when create is set, so
// that QSettings, which keeps a file's permissions, never writes it open.
void keepOwnerOnly(bool create)
{
    QFile f(QString::fromLatin1(XSettings::fileName));
    if (!f.exists()) {
        if (!create || !f.open(QIODevice::WriteOnly))
            return;
        f.close();
    }
    if (!OwnerOnly::holds(f.fileName()) && !OwnerOnly::restrict(f.fileName()))
        qWarning() << "Не могу закрыть файл настроек от других пользователей" << f.fileName();
}

// Puts key's value of s into the store; false when it stays in the file.
// What reads back the same is not written again: a save of the dialog that
// changed no password asks nothing of the store, and nothing stored means
// the key's default.
bool storeSecret(SecretStore::Access &store, const XSettings::Key &key, const XSettings &s)
{
    if (store.state() != SecretStore::Access::InStore)
        return false;
    const QString value = key.get(s).toString();
    QString stored;
    const bool has = store.find(key.path(), stored);
    if (has ? stored == value : value == key.defaultValue(s).toString())
        return true;
    return value == key.defaultValue(s).toString() ? store.remove(key.path()) : store.write(key.path(), value);
}

} // namespace

void XSettings::readSecrets(const QVariantMap &values)
{
    SecretStore::Access store(secretPaths());
    if (store.state() == SecretStore::Access::NoBackend)
        return;
    QVariantMap inFile;
    for (const QString &path : secretPaths())
        if (IniReader::value(values, path).isValid())
            inFile.insert(path, QVariant());
    if (store.state() == SecretStore::Access::InFile) {
        keepOwnerOnly(false);
        // A store that failed later in this process keeps serving what it held.
        for (const Key &k : keys()) {
            QString stored;
            if (k.storage == Key::Secret && !inFile.contains(k.path()) && store.find(k.path(), stored))
                k.set(*this, stored);
        }
        return;
    }
    if (!inFile.isEmpty()) {
        // Another thread may have moved them meanwhile: the file as it is now, under the lock.
        const QVariantMap now = IniReader::readFile(QString::fromLatin1(fileName));
        for (auto it = inFile.begin(); it != inFile.end(); ++it)
            *it = IniReader::value(now, it.key());
    }

    QStringList moved;
    bool failed = false;
    for (const Key &k : keys()) {
        if (k.storage != Key::Secret)
            continue;
        const QVariant fromFile = inFile.value(k.path());
        if (fromFile.isValid()) {
            // An older file, or one written while no store answered: its value is the newer.
            k.set(*this, fromFile);
            if (storeSecret(store, k, *this))
                moved << k.path();
            else
                failed = true;
        } else {
            QString stored;
            if (store.find(k.path(), stored))
                k.set(*this, stored);
        }
    }
    if (failed) // the store stopped answering: the file keeps every password it has
        keepOwnerOnly(false);
    if (failed || moved.isEmpty())
        return;
    QSettings s(QString::fromLatin1(fileName), QSettings::IniFormat);
    keepValuesAsRead(s);
    for (const QString &path : moved)
        s.remove(path);
    syncOrComplain(s);
    qInfo().noquote() << QStringLiteral("Пароли перенесены из файла настроек в хранилище паролей: %1")
                             .arg(moved.join(QStringLiteral(", ")));
}

void XSettings::writeSettings()
{
    if (m_inMemory)
        return;
    QSettings s(QString::fromLatin1(fileName), QSettings::IniFormat);
    keepValuesAsRead(s);
    qDebug() << Q_FUNC_INFO;
    qDebug() << "IsWritable" << s.isWritable();
    qDebug() << "Path" << s.fileName();

    SecretStore::Access store(secretPaths());
    for (const Key &k : keys()) {
        if (k.storage == Key::Secret && storeSecret(store, k, *this))
            s.remove(k.path());
        else
            s.setValue(k.path(), k.get(*this));
    }
    if (store.state() == SecretStore::Access::InFile)
        keepOwnerOnly(true);
    syncOrComplain(s);
}

void XSettings::writeKey(const Key &key)
{
    if (m_inMemory)
        return;
    // QSettings merges its own changes into the file as it is at sync(),
    // under a lock file, so keys this object never set stay as they are
    // (keepValuesAsRead() sets only what QSettings misreads, as it reads now).
    QSettings s(QString::fromLatin1(fileName), QSettings::IniFormat);
    keepValuesAsRead(s);
    SecretStore::Access store(secretPaths());
    if (key.storage == Key::Secret && storeSecret(store, key, *this))
        s.remove(key.path());
    else
        s.setValue(key.path(), key.get(*this));
    if (store.state() == SecretStore::Access::InFile)
        keepOwnerOnly(true);
    syncOrComplain(s);
}

void XSettings::writeKey(const Field &field)
{
    const Key *key = findKey(field);
    Q_ASSERT(key); // every field but the two default texts has a key
    if (key)
        writeKey(*key);
}

double XSettings::getComission() { readSettings(); return comission; }
QStringList XSettings::getYslovia() { readSettings(); return yslovia.split(QLatin1Char('\n')); }
QStringList XSettings::getYsloviaContact() { readSettings(); return ysloviaContact.split(QLatin1Char('\n')); }
int XSettings::getNalogNumContact() { readSettings(); return nalogNumContact; }
QString XSettings::getPathXmlContact() { readSettings(); return pathXmlContact; }
int XSettings::getNalogNum() { readSettings(); return nalogNum; }
int XSettings::getStartSlipNum() { readSettings(); return startSlipNum; }
QString XSettings::getPath() { readSettings(); return path; }
QString XSettings::getPathDB() { readSettings(); return pathDB; }
QString XSettings::getSrvDB() { readSettings(); return srvDB; }
int XSettings::getUserId() { readSettings(); return userId; }
bool XSettings::getAutoCheck() { readSettings(); return autoCheck; }
bool XSettings::getWideType() { readSettings(); return wideType; }
bool XSettings::getSplitKassir() { readSettings(); return splitKassir; }
QString XSettings::getPrinterName() { readSettings(); return printerName; }
double XSettings::getComissionContact() { readSettings(); return comissionContact; }
double XSettings::getComissionContactCUR() { readSettings(); return comissionContactCUR; }

void XSettings::setStartSlipNum(int num)
{
    startSlipNum = num;
    writeKey(&XSettings::startSlipNum);
}

void XSettings::setPrinterName(const QString &name)
{
    printerName = name;
    writeKey(&XSettings::printerName);
}
