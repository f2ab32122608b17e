#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The program's settings, kept in the INI file zuredovar_ivoviduva.ini in the
// current working directory. Every component holds its own XSettings; every
// getter re-reads the file, so the file is the only shared state. An object
// belongs to the thread that created it and needs no widgets.
class XSettings : public QObject
{
    Q_OBJECT
public:
    static const char *const fileName; // "zuredovar_ivoviduva.ini"

    explicit XSettings(QObject *parent = nullptr);

    // Defaults of the shared task folder (Base/path), the Contact output
    // folder (Base/pathXmlContact) and the SSH client (Tunnel/program).
    static QString defaultTaskPath();
    static QString defaultContactPath();
    static QString defaultTunnelProgram();

    void readSettings();
    void writeSettings();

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

    // Setters store the value and write every key.
    void setStartSlipNum(int num);
    void setPrinterName(const QString &name);

    // Fields, in the order the file knows them. Components that need the
    // SlipPrint, Ftp, Tunnel or Update values call readSettings() and read
    // these directly.
    QString defYslovia;
    int startSlipNum = 0;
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
    QString tunnelProgram;       // Tunnel/program
    QString updateManifestUrl;   // Update/manifestUrl

private:
    static QString resourceText(const QString &name, const QString &fallback);
};
