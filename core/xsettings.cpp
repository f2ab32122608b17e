#include "core/xsettings.h"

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

void XSettings::readSettings()
{
    defYslovia = resourceText(QStringLiteral(":/yslovia.txt"), defYslovia);
    defYsloviaContact = resourceText(QStringLiteral(":/ysloviaContact.txt"), defYsloviaContact);

    QSettings s(QString::fromLatin1(fileName), QSettings::IniFormat);

    s.beginGroup(QStringLiteral("Base"));
    startSlipNum = s.value(QStringLiteral("startSlipNum"), 0).toInt();
    srvDB = s.value(QStringLiteral("srvDB"), QStringLiteral("127.0.0.1")).toString();
    path = s.value(QStringLiteral("path"), defaultTaskPath()).toString();
    pathDB = s.value(QStringLiteral("pathDB"), kDefaultPathDB).toString();
    pathXmlContact = s.value(QStringLiteral("pathXmlContact"), defaultContactPath()).toString();
    userId = s.value(QStringLiteral("userId"), -1).toInt();
    splitKassir = s.value(QStringLiteral("splitKassir"), false).toBool();
    userDB = s.value(QStringLiteral("userDB"), QStringLiteral("sysdba")).toString();
    pswdDB = s.value(QStringLiteral("pswdDB"), QStringLiteral("masterkey")).toString();
    s.endGroup();

    s.beginGroup(QStringLiteral("Slip"));
    comission = s.value(QStringLiteral("comission"), QStringLiteral("0.0")).toDouble();
    yslovia = s.value(QStringLiteral("yslovia"), defYslovia).toString();
    nalogNum = s.value(QStringLiteral("nalogNum"), QStringLiteral("4")).toInt();
    autoCheck = s.value(QStringLiteral("autoCheck"), false).toBool();
    wideType = s.value(QStringLiteral("wideType"), false).toBool();
    printComissionOnFR = s.value(QStringLiteral("printComissionOnFR"), true).toBool();
    comissionContact = s.value(QStringLiteral("comissionContact"), QStringLiteral("0.0")).toDouble();
    comissionContactCUR = s.value(QStringLiteral("comissionContactCUR"), QStringLiteral("0.0")).toDouble();
    ysloviaContact = s.value(QStringLiteral("ysloviaContact"), defYsloviaContact).toString();
    nalogNumContact = s.value(QStringLiteral("nalogNumContact"), QStringLiteral("4")).toInt();
    printComissionOnFRContact = s.value(QStringLiteral("printComissionOnFRContact"), true).toBool();
    s.endGroup();

    s.beginGroup(QStringLiteral("Other"));
    printerName = s.value(QStringLiteral("printerName"), QString()).toString();
    s.endGroup();

    s.beginGroup(QStringLiteral("SlipPrint"));
    SNO = s.value(QStringLiteral("SNO"), QStringLiteral("ЕСН")).toString();
    FNS = s.value(QStringLiteral("FNS"), kDefaultFNS).toString();
    User = s.value(QStringLiteral("User"), QString()).toString();
    Address = s.value(QStringLiteral("Adress"), QString()).toString();
    Kassir = s.value(QStringLiteral("Kassir"), QString()).toString();
    INN = s.value(QStringLiteral("INN"), QString()).toString();
    SNKKT = s.value(QStringLiteral("SNKKT"), QString()).toString();
    IsAutoSlip = s.value(QStringLiteral("IsAutoSlip"), false).toBool();
    s.endGroup();

    s.beginGroup(QStringLiteral("Ftp"));
    isUseFtp = s.value(QStringLiteral("isUseFtp"), false).toBool();
    vFtpUser = s.value(QStringLiteral("vFtpUser"), QString()).toString();
    vFtpPswd = s.value(QStringLiteral("vFtpPswd"), QString()).toString();
    vFtpPath = s.value(QStringLiteral("vFtpPath"), QString()).toString();
    vFtpHost = s.value(QStringLiteral("vFtpHost"), QStringLiteral(TELVIR_DEFAULT_FTP_HOST)).toString();
    vFtpPort = s.value(QStringLiteral("vFtpPort"), 2100).toInt();
    s.endGroup();

    s.beginGroup(QStringLiteral("Tunnel"));
    tunnelHost = s.value(QStringLiteral("host"), QStringLiteral(TELVIR_DEFAULT_TUNNEL_HOST)).toString();
    tunnelPort = s.value(QStringLiteral("port"), 22).toInt();
    tunnelLogin = s.value(QStringLiteral("login"), QStringLiteral("unistream")).toString();
    tunnelPassword = s.value(QStringLiteral("password"), QString()).toString();
    tunnelHostKey = s.value(QStringLiteral("hostKey"), QString()).toString();
    tunnelProgram = s.value(QStringLiteral("program"), defaultTunnelProgram()).toString();
    s.endGroup();

    s.beginGroup(QStringLiteral("Update"));
    updateManifestUrl = s.value(QStringLiteral("manifestUrl"), QString()).toString();
    s.endGroup();
}

void XSettings::writeSettings()
{
    QSettings s(QString::fromLatin1(fileName), QSettings::IniFormat);
    qDebug() << Q_FUNC_INFO;
    qDebug() << "IsWritable" << s.isWritable();
    qDebug() << "Path" << s.fileName();

    s.beginGroup(QStringLiteral("Base"));
    s.setValue(QStringLiteral("path"), path);
    s.setValue(QStringLiteral("startSlipNum"), startSlipNum);
    s.setValue(QStringLiteral("pathDB"), pathDB);
    s.setValue(QStringLiteral("srvDB"), srvDB);
    s.setValue(QStringLiteral("userId"), userId);
    s.setValue(QStringLiteral("splitKassir"), splitKassir);
    s.setValue(QStringLiteral("pathXmlContact"), pathXmlContact);
    s.setValue(QStringLiteral("userDB"), userDB);
    s.setValue(QStringLiteral("pswdDB"), pswdDB);
    s.endGroup();

    s.beginGroup(QStringLiteral("Other"));
    s.setValue(QStringLiteral("printerName"), printerName);
    s.endGroup();

    s.beginGroup(QStringLiteral("Slip"));
    s.setValue(QStringLiteral("comission"), comission);
    s.setValue(QStringLiteral("yslovia"), yslovia);
    s.setValue(QStringLiteral("nalogNum"), nalogNum);
    s.setValue(QStringLiteral("autoCheck"), autoCheck);
    s.setValue(QStringLiteral("wideType"), wideType);
    s.setValue(QStringLiteral("printComissionOnFR"), printComissionOnFR);
    s.setValue(QStringLiteral("comissionContact"), comissionContact);
    s.setValue(QStringLiteral("comissionContactCUR"), comissionContactCUR);
    s.setValue(QStringLiteral("ysloviaContact"), ysloviaContact);
    s.setValue(QStringLiteral("nalogNumContact"), nalogNumContact);
    s.setValue(QStringLiteral("printComissionOnFRContact"), printComissionOnFRContact);
    s.endGroup();

    s.beginGroup(QStringLiteral("SlipPrint"));
    s.setValue(QStringLiteral("SNO"), SNO);
    s.setValue(QStringLiteral("FNS"), FNS);
    s.setValue(QStringLiteral("User"), User);
    s.setValue(QStringLiteral("Adress"), Address);
    s.setValue(QStringLiteral("Kassir"), Kassir);
    s.setValue(QStringLiteral("INN"), INN);
    s.setValue(QStringLiteral("SNKKT"), SNKKT);
    s.setValue(QStringLiteral("IsAutoSlip"), IsAutoSlip);
    s.endGroup();

    s.beginGroup(QStringLiteral("Ftp"));
    s.setValue(QStringLiteral("isUseFtp"), isUseFtp);
    s.setValue(QStringLiteral("vFtpUser"), vFtpUser);
    s.setValue(QStringLiteral("vFtpPswd"), vFtpPswd);
    s.setValue(QStringLiteral("vFtpPath"), vFtpPath);
    s.setValue(QStringLiteral("vFtpHost"), vFtpHost);
    s.setValue(QStringLiteral("vFtpPort"), vFtpPort);
    s.endGroup();

    s.beginGroup(QStringLiteral("Tunnel"));
    s.setValue(QStringLiteral("host"), tunnelHost);
    s.setValue(QStringLiteral("port"), tunnelPort);
    s.setValue(QStringLiteral("login"), tunnelLogin);
    s.setValue(QStringLiteral("password"), tunnelPassword);
    s.setValue(QStringLiteral("hostKey"), tunnelHostKey);
    s.setValue(QStringLiteral("program"), tunnelProgram);
    s.endGroup();

    s.beginGroup(QStringLiteral("Update"));
    s.setValue(QStringLiteral("manifestUrl"), updateManifestUrl);
    s.endGroup();

    // Nothing else would tell: a settings file that cannot be written keeps
    // startSlipNum where it was, and the scan returns to the same transfers.
    s.sync();
    if (s.status() != QSettings::NoError)
        qCritical() << "Не могу записать файл настроек" << s.fileName();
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
    writeSettings();
}

void XSettings::setPrinterName(const QString &name)
{
    printerName = name;
    writeSettings();
}
