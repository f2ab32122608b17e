// The program as a cashier's PC gets it, end to end under Windows: the silent
// install, the installed program journaling a Contact transfer and writing
// its fiscal task, then the update chain (manifest on the loopback HTTP
// server, download, SHA-256, elevated silent install of the next version,
// the program closing), and a manifest whose checksum is wrong installing
// nothing.
#include "app/application.h"
#include "common/testservices.h"
#include "gui/mainwindow.h"
#include "gui/xmessagebox.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUninstallKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Telvir");

QString installedVersion()
{
    QSettings key(kUninstallKey, QSettings::Registry64Format);
    return key.value(QStringLiteral("DisplayVersion")).toString();
}

QString installFolder()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("ProgramW6432", qEnvironmentVariable("ProgramFiles")))
        + QStringLiteral("/Telvir");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// The next version's installer and its manifest on the loopback HTTP server.
QString publish(const QString &version, const QByteArray &sha256)
{
    const QString folder = QStringLiteral(TELVIR_SERVICES_DIR "/www/telvir-e2e");
    QDir().mkpath(folder);
    QFile::remove(folder + QStringLiteral("/telvir-setup.exe"));
    QFile::copy(QStringLiteral(TELVIR_SETUP_NEXT), folder + QStringLiteral("/telvir-setup.exe"));
    writeFile(folder + QStringLiteral("/manifest.json"),
              QStringLiteral("{\"version\": \"%1\", \"url\": \"telvir-setup.exe\", \"text\": \"Проверка\", "
                             "\"sha256\": \"%2\"}")
                  .arg(version, QString::fromLatin1(sha256))
                  .toUtf8());
    return QStringLiteral("http://127.0.0.1:%1/telvir-e2e/manifest.json").arg(TestServices::httpPort);
}

} // namespace

class TestWindowsUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/Касса тест-XXXXXX")};
    QString m_oldCwd;

    QString work(const QString &name) const { return m_dir.filePath(name); }

    void writeSettings(const QString &folder, const QString &manifestUrl)
    {
        QSettings s(folder + QStringLiteral("/zuredovar_ivoviduva.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("Base/path"), work(QStringLiteral("Чеки")));
        s.setValue(QStringLiteral("Base/pathXmlContact"), work(QStringLiteral("Контакт Out")));
        // No bank database here: a port nobody listens on fails at once.
        s.setValue(QStringLiteral("Base/srvDB"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("Base/pathDB"),
                   QStringLiteral("127.0.0.1/%1:C:/none.fdb").arg(TestServices::freePort()));
        s.setValue(QStringLiteral("Slip/autoCheck"), true);
        s.setValue(QStringLiteral("SlipPrint/IsAutoSlip"), false);
        s.setValue(QStringLiteral("Update/manifestUrl"), manifestUrl);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(QStringLiteral(TELVIR_SETUP)), TELVIR_SETUP);
        QVERIFY2(QFile::exists(QStringLiteral(TELVIR_SETUP_NEXT)), TELVIR_SETUP_NEXT);
        m_oldCwd = QDir::currentPath();
        TestServices::useHome(m_dir.path()); // an empty journal: the transfer is new
        XMessageBox::setUnattended(true);
    }

    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    void silentInstall()
    {
        QProcess setup;
        setup.start(QStringLiteral(TELVIR_SETUP), {QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES")});
        QVERIFY(setup.waitForFinished(120000));
        QCOMPARE(setup.exitCode(), 0);
        QVERIFY(QFile::exists(installFolder() + QStringLiteral("/telvir.exe")));
        QCOMPARE(installedVersion(), QStringLiteral(TELVIR_VERSION));
    }

    // The installed program, started in a folder of the cashier's own, takes
    // a Contact transfer and writes its fiscal task.
    void installedProgramPrintsContactTransfer()
    {
        const QString folder = work(QStringLiteral("Рабочая папка"));
        QDir().mkpath(folder);
        writeSettings(folder, QString());
        QDir().mkpath(work(QStringLiteral("Чеки")));
        QDir().mkpath(work(QStringLiteral("Контакт Out")));
        QVERIFY(QFile::copy(QStringLiteral(TELVIR_TEST_DATA "/contact/transfer.xml"),
                            work(QStringLiteral("Контакт Out/transfer.xml"))));

        QProcess telvir;
        telvir.setWorkingDirectory(folder);
        telvir.start(installFolder() + QStringLiteral("/telvir.exe"),
                     {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY2(telvir.waitForStarted(30000), qPrintable(telvir.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(work(QStringLiteral("Чеки")))
                                      .entryList({QStringLiteral("sale-*.txt")}, QDir::Files)
                                      .isEmpty(),
                                 60000);
        QVERIFY(!QFile::exists(work(QStringLiteral("Контакт Out/transfer.xml"))));
        Platform::endProcess(telvir);
    }

    // The running program finds the next version, downloads and checks it,
    // starts its installer elevated and silent, and closes; the next version
    // is installed and starts.
    void updateInstallsNextVersion()
    {
        const QByteArray sha = QCryptographicHash::hash(readAll(QStringLiteral(TELVIR_SETUP_NEXT)),
                                                        QCryptographicHash::Sha256)
                                   .toHex();
        QDir::setCurrent(m_dir.path());
        writeSettings(m_dir.path(), publish(QStringLiteral(TELVIR_NEXT_VERSION), sha));

        Application::Options options;
        options.startWorker = false;
        Application program(options); // the platform's own elevated start
        XMessageBox::setNextAnswer(QMessageBox::Yes);
        QTRY_VERIFY_WITH_TIMEOUT(!program.window()->isVisible(), 60000); // closed for the installer
        QTRY_COMPARE_WITH_TIMEOUT(installedVersion(), QStringLiteral(TELVIR_NEXT_VERSION), 120000);

        QProcess next;
        next.setWorkingDirectory(m_dir.path());
        next.start(installFolder() + QStringLiteral("/telvir.exe"),
                   {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY2(next.waitForStarted(30000), qPrintable(next.errorString()));
        QVERIFY(!next.waitForFinished(3000)); // still running: it started
        Platform::endProcess(next);
    }

    void wrongChecksumInstallsNothing()
    {
        QDir::setCurrent(m_dir.path());
        writeSettings(m_dir.path(), publish(QStringLiteral("99.0.0"), QByteArray(64, 'a')));
        const QString before = installedVersion();

        Application::Options options;
        options.startWorker = false;
        bool started = false;
        options.launcher = [&started](const QString &, const QStringList &) { return started = true; };
        Application program(options);
        XMessageBox::setNextAnswer(QMessageBox::Yes);
        QTRY_VERIFY_WITH_TIMEOUT(XMessageBox::history().join(QLatin1Char('\n'))
                                     .contains(QStringLiteral("Контрольная сумма загруженного обновления не совпадает")),
                                 60000);
        QVERIFY(!started);
        QCOMPARE(installedVersion(), before);
        QVERIFY(program.window()->isVisible());
    }
};

QTEST_MAIN(TestWindowsUpdate)
#include "tst_windowsupdate.moc"
