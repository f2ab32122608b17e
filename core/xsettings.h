#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

// The program's settings, kept in the INI file zuredovar_ivoviduva.ini in the
// current working directory. Every component holds its own XSettings; every
// getter re-reads the file, so the file is the only shared state. An object
// belongs to the thread that created it and needs no widgets. The file is
// read with IniReader (core/inireader.h), which also reads what a person
// typed into it, and written with QSettings.
//
// Every key the file knows is one entry of keys(): reading, writing, the
// settings dialog and the tests all go through that list.
//
// The passwords (keys marked Key::Secret) rest in the operating system's
// credential store once platform/ has handed one in (core/secretstore.h):
// reading takes them from there, writing puts them there and out of the
// file, and a password an older file still holds moves to the store at the
// first read. When no store answers they stay in the file, which then only
// its owner may read.
class XSettings : public QObject
{
    Q_OBJECT
public:
    static const char *const fileName; // "zuredovar_ivoviduva.ini"

    // A field that is stored under a key of the file.
    using Field = std::variant<int XSettings::*, bool XSettings::*, double XSettings::*,
                               QString XSettings::*>;
    struct Key; // defined below the class

    explicit XSettings(QObject *parent = nullptr);

    // Every key of the file, grouped as the file groups them.
    static const std::vector<Key> &keys();
    // The key of a field (&XSettings::startSlipNum) or of "Group/name";
    // nullptr when there is none.
    static const Key *findKey(const Field &field);
    static const Key *findKey(const QString &path);

    // Defaults of the shared task folder (Base/path), the Contact output
    // folder (Base/pathXmlContact) and the SSH client (Tunnel/program).
    static QString defaultTaskPath();
    static QString defaultContactPath();
    static QString defaultTunnelProgram();

    void readSettings();
    void writeSettings();
    // From now on the values live in this object only (the settings dialog's
    // typed values under test): reading and writing leave the file and the
    // credential store alone, so a password typed there reaches no disk.
    void holdInMemory() { m_inMemory = true; }
    bool isHeldInMemory() const { return m_inMemory; }
    // Stores this object's value of one key and leaves the rest of the file
    // as it is, so that a change another object made meanwhile survives.
    void writeKey(const Key &key);
    void writeKey(const Field &field);

    // Getters re-read the file first.
    double getComission();
    QStringList getYslovia();          // Unistream conditions, split at "\n"
    QStringList getYsloviaContact();   // Contact conditions, split at "\n"
    int getNalogNumContact();
    QString getPathXmlContact();
    int getNalogNum();
    int getStartSlipNum();
    QString getPath();
    QString getPathDB();
    QString getSrvDB();
    int getUserId();
    bool getAutoCheck();
    bool getWideType();
    bool getSplitKassir();
    QString getPrinterName();
    double getComissionContact();
    double getComissionContactCUR();

    // Setters store the value and write that key only.
    void setStartSlipNum(int num);
    void setPrinterName(const QString &name);

    // Fields, in the order the file knows them. Components that need the
    // SlipPrint, Ftp, Tunnel or Update values call readSettings() and read
    // these directly.
    QString defYslovia;
    int startSlipNum = 0;
    // How many transfer numbers below startSlipNum the Unistream scan looks
    // back over for transfers completed late (Base/lookBack).
    int lookBack = 1000;
    QString srvDB;
    QString path;
    QString pathDB;
    int userId = -1;
    bool splitKassir = false;
    double comission = 0.0;
    QString yslovia;
    int nalogNum = 4;
    bool autoCheck = false;
    bool wideType = false;
    bool printComissionOnFR = true;
    QString SNO;
    QString FNS;
    QString User;
    QString Address; // key "Adress"
    QString Kassir;
    QString INN;
    QString SNKKT;
    bool IsAutoSlip = false;
    bool isUseFtp = false;
    QString vFtpUser;
    QString vFtpPswd;
    QString vFtpPath;
    QString defYsloviaContact;
    double comissionContact = 0.0;
    double comissionContactCUR = 0.0;
    QString ysloviaContact;
    int nalogNumContact = 4;
    bool printComissionOnFRContact = true;
    QString pathXmlContact;
    QString printerName;

    // Deployment settings: where the real services are.
    QString vFtpHost;            // Ftp/vFtpHost
    int vFtpPort = 2100;         // Ftp/vFtpPort
    QString userDB;              // Base/userDB
    QString pswdDB;              // Base/pswdDB
    QString tunnelHost;          // Tunnel/host
    int tunnelPort = 22;         // Tunnel/port
    QString tunnelLogin;         // Tunnel/login
    QString tunnelPassword;      // Tunnel/password
    QString tunnelHostKey;       // Tunnel/hostKey
    // A private key file (PuTTY's .ppk) to log in with instead of the password.
    QString tunnelKeyFile;       // Tunnel/keyFile
    QString tunnelProgram;       // Tunnel/program
    QString updateManifestUrl;   // Update/manifestUrl

    bool logToFile = true;       // Other/logToFile
    int logDays = 60;            // Other/logDays
    // A delivered fiscal task with no answer after this long is overdue
    // (Other/answerWaitMinutes).
    int answerWaitMinutes = 3;

private:
    bool m_inMemory = false;

    static QString resourceText(const QString &name, const QString &fallback);
    // Applies the stored passwords over what the file gave (values).
    void readSecrets(const QVariantMap &values);
};

// One key of the file and the field that holds it. The field's type says how
// the stored text is read: toInt(), toBool(), toDouble() (which also takes a
// decimal comma, "1,5") or toString().
struct XSettings::Key
{
    // What the key reads as when the file lacks it.
    using Default = std::function<QVariant(const XSettings &)>;

    // def is a value, a function without arguments (defaultTaskPath) or a
    // member of XSettings (defYslovia).
    // A Secret key is a password: kept in the credential store when one answers.
    enum Storage { Plain, Secret };

    template <typename T, typename D>
    Key(const char *inGroup, const char *inName, T XSettings::*inField, D def, Storage inStorage = Plain)
        : group(inGroup), name(inName), field(inField), defaultValue(makeDefault(def)), storage(inStorage)
    {
    }

    const char *group;
    const char *name;
    Field field;
    Default defaultValue;
    Storage storage;

    QString path() const; // "Group/name", as QSettings::value() takes it
    int type() const;     // QMetaType::Int, Bool, Double or QString
    QVariant get(const XSettings &s) const;
    // Converts v the way a value read from the file is converted.
    void set(XSettings &s, const QVariant &v) const;

private:
    template <typename D>
    static Default makeDefault(D def)
    {
        if constexpr (std::is_invocable_v<D, const XSettings &>)
            return [def](const XSettings &s) { return QVariant(std::invoke(def, s)); };
        else if constexpr (std::is_invocable_v<D>)
            return [def](const XSettings &) { return QVariant(def()); };
        else
            return [v = QVariant(def)](const XSettings &) { return v; };
    }
};
