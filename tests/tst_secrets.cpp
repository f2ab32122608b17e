// The settings' passwords at rest: in the credential store when one answers
// (the Secret Service that scripts/services.sh runs on a private session
// bus), else in a settings file only its owner reads. The case without a
// store runs in a child process of this test whose session bus address
// leads nowhere, as on a machine without a desktop session.
#include "core/owneronly.h"
#include "core/secretstore.h"
#include "core/xsettings.h"
#include "gui/xsettingsform.h"
#include "platform/secretstore.h"
#include "common/testservices.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QMutex g_logMutex;
QStringList g_log;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_logMutex);
    g_log << text;
    fprintf(stderr, "%s\n", qPrintable(text));
}

QStringList logLinesWith(const QString &part)
{
    QMutexLocker lock(&g_logMutex);
    return g_log.filter(part);
}

const QString kMoved = QStringLiteral("Пароли перенесены из файла настроек в хранилище паролей");
const QString kNoStore = QStringLiteral("Хранилище паролей недоступно");

const QStringList kSecretKeys = {QStringLiteral("Base/pswdDB"), QStringLiteral("Ftp/vFtpPswd"),
                                 QStringLiteral("Tunnel/password")};

QString iniName() { return QString::fromLatin1(XSettings::fileName); }

QVariant rawValue(const QString &key) { return QSettings(iniName(), QSettings::IniFormat).value(key); }

QByteArray fileBytes()
{
    QFile f(iniName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A settings file as a version before the store wrote it: every key, the passwords among them.
void writeOlderFile()
{
    QFile f(iniName());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Base]\nsrvDB=db.example\npswdDB=old-db-secret\n"
            "[Ftp]\nvFtpUser=agent\nvFtpPswd=old-ftp-secret\n"
            "[Tunnel]\nlogin=gate\npassword=\n");
}

// No log line may hold a password.
void verifyNoSecretLogged(const QStringList &secrets)
{
    QMutexLocker lock(&g_logMutex);
    for (const QString &line : qAsConst(g_log))
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("logged: ") + line));
}

bool ownerOnly(const QString &name)
{
#ifdef Q_OS_WIN // Qt's permissions are the read-only attribute there: the ACL is read
    // Wine takes a file's ACL and keeps none of it: there, the program is
    // only seen to have set it without a refusal.
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine)
        return logLinesWith(QStringLiteral("Не могу закрыть файл настроек")).isEmpty();
    return OwnerOnly::holds(name);
#else
    const QFileDevice::Permissions modeBits(0x7077);
    return (QFile(name).permissions() & modeBits) == (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_oldCwd;
    QString m_noStore; // why the store cases cannot run

    // Empties the store and reads it anew, as a new process would.
    void restartWithEmptyStore()
    {
        Platform::useSecretStore();
        {
            SecretStore::Access store(kSecretKeys);
            QCOMPARE(store.state(), SecretStore::Access::InStore);
            for (const QString &key : kSecretKeys)
                QVERIFY(store.remove(key));
        }
        Platform::useSecretStore();
    }

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(keepMessage);
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        if (!Platform::hasSecretStore()) {
            m_noStore = QStringLiteral("this build has no credential store (no QtKeychain)");
            return;
        }
#ifndef Q_OS_WIN // the Credential Manager answers without a service of ours
        if (!QFileInfo::exists(QString::fromLatin1(TestServices::secretsBusSocket))) {
            m_noStore = QStringLiteral("no Secret Service on %1 (scripts/services.sh start)")
                            .arg(QString::fromLatin1(TestServices::secretsBus));
            if (TestServices::strict())
                QFAIL(qPrintable(m_noStore));
            return;
        }
        // Before the first D-Bus call of this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", TestServices::secretsBus);
#endif
    }

    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    void init()
    {
        QFile::remove(iniName());
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }

    void dialogSavesPasswordsToTheStoreNotTheFile()
    {
        if (!m_noStore.isEmpty())
            QSKIP(qPrintable(m_noStore));
        restartWithEmptyStore();

        XSettingsForm form;
        form.showSettings();
        const std::pair<const char *, QString> typed[] = {
            {"lePswdDB", QStringLiteral("db-secret-1")},
            {"leFtpPswd", QStringLiteral("ftp-secret-2")},
            {"leTunnelPassword", QStringLiteral("tunnel-secret-3")},
        };
        for (const auto &[name, text] : typed)
            form.findChild<QLineEdit *>(QLatin1String(name))->setText(text);
        form.findChild<QLineEdit *>(QStringLiteral("leUserDB"))->setText(QStringLiteral("clerk"));
        QTest::mouseClick(form.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save), Qt::LeftButton);

        QCOMPARE(rawValue(QStringLiteral("Base/userDB")).toString(), QStringLiteral("clerk"));
        for (const QString &key : kSecretKeys)
            QVERIFY2(!rawValue(key).isValid(), qPrintable(key));
        QVERIFY(!fileBytes().contains("secret"));

        // A new process reads them from the store alone.
        Platform::useSecretStore();
        XSettings fresh;
        QCOMPARE(fresh.pswdDB, QStringLiteral("db-secret-1"));
        QCOMPARE(fresh.vFtpPswd, QStringLiteral("ftp-secret-2"));
        QCOMPARE(fresh.tunnelPassword, QStringLiteral("tunnel-secret-3"));
        QCOMPARE(fresh.userDB, QStringLiteral("clerk"));

        // Cleared in the dialog: nothing stored, the key's default again.
        form.showSettings();
        form.findChild<QLineEdit *>(QStringLiteral("lePswdDB"))->setText(QStringLiteral("masterkey"));
        QTest::mouseClick(form.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        Platform::useSecretStore();
        {
            SecretStore::Access store(kSecretKeys);
            QString stored;
            QVERIFY(!store.find(QStringLiteral("Base/pswdDB"), stored));
            QVERIFY(store.find(QStringLiteral("Ftp/vFtpPswd"), stored));
        }
        QCOMPARE(XSettings().pswdDB, QStringLiteral("masterkey"));

        QVERIFY(logLinesWith(kNoStore).isEmpty());
        verifyNoSecretLogged({QStringLiteral("db-secret-1"), QStringLiteral("ftp-secret-2"),
                              QStringLiteral("tunnel-secret-3")});
    }

    void olderFileMovesItsPasswordsToTheStore()
    {
        if (!m_noStore.isEmpty())
            QSKIP(qPrintable(m_noStore));
        restartWithEmptyStore();
        writeOlderFile();

        XSettings first;
        QCOMPARE(first.pswdDB, QStringLiteral("old-db-secret"));
        QCOMPARE(first.vFtpPswd, QStringLiteral("old-ftp-secret"));
        QCOMPARE(first.tunnelPassword, QString());
        for (const QString &key : kSecretKeys)
            QVERIFY2(!rawValue(key).isValid(), qPrintable(key));
        QVERIFY(!fileBytes().contains("secret"));
        QCOMPARE(rawValue(QStringLiteral("Base/srvDB")).toString(), QStringLiteral("db.example"));
        QCOMPARE(rawValue(QStringLiteral("Ftp/vFtpUser")).toString(), QStringLiteral("agent"));

        // Other objects and later reads of this process find them moved already.
        XSettings second;
        QCOMPARE(second.pswdDB, QStringLiteral("old-db-secret"));
        first.readSettings();
        QCOMPARE(first.vFtpPswd, QStringLiteral("old-ftp-secret"));
        const QStringList moved = logLinesWith(kMoved);
        QCOMPARE(moved.size(), 1);
        for (const QString &key : kSecretKeys)
            QVERIFY2(moved.first().contains(key), qPrintable(moved.first()));

        // The next start reads them from the store, and moves nothing.
        Platform::useSecretStore();
        XSettings next;
        QCOMPARE(next.pswdDB, QStringLiteral("old-db-secret"));
        QCOMPARE(next.vFtpPswd, QStringLiteral("old-ftp-secret"));
        QCOMPARE(logLinesWith(kMoved).size(), 1);
        QVERIFY(logLinesWith(kNoStore).isEmpty());
        verifyNoSecretLogged({QStringLiteral("old-db-secret"), QStringLiteral("old-ftp-secret")});
    }

    // A store that answered at start and refuses a later save (locked
    // meanwhile): what it held still reads, what it refused goes to the file.
    void storeThatRefusesASaveLeavesThePasswordInTheFile()
    {
        SecretStore::Backend refusing;
        refusing.read = [](const QStringList &, QHash<QString, QString> &found, QString &) {
            found.insert(QStringLiteral("Base/pswdDB"), QStringLiteral("stored-db-secret"));
            return true;
        };
        refusing.write = [](const QString &, const QString &, QString &why) {
            why = QStringLiteral("the keyring is locked");
            return false;
        };
        refusing.remove = [](const QString &, QString &) { return true; };
        SecretStore::setBackend(refusing);

        XSettings s;
        QCOMPARE(s.pswdDB, QStringLiteral("stored-db-secret"));
        s.vFtpPswd = QStringLiteral("typed-ftp-secret");
        s.writeSettings();

        QCOMPARE(rawValue(QStringLiteral("Ftp/vFtpPswd")).toString(), QStringLiteral("typed-ftp-secret"));
        XSettings after;
        QCOMPARE(after.pswdDB, QStringLiteral("stored-db-secret"));
        QCOMPARE(after.vFtpPswd, QStringLiteral("typed-ftp-secret"));
        QVERIFY(ownerOnly(iniName()));
        const QStringList warned = logLinesWith(kNoStore);
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned.first().contains(QStringLiteral("the keyring is locked")), qPrintable(warned.first()));
        verifyNoSecretLogged({QStringLiteral("stored-db-secret"), QStringLiteral("typed-ftp-secret")});
    }

    void withoutStorePasswordsStayInAnOwnerOnlyFile()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // How a machine without a desktop session tells there is no store.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The results go through a file: under Wine a child's standard output may not reach us.
        const QString results = m_dir.filePath(QStringLiteral("no-store.txt"));
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("no-store"), QStringLiteral("-o"), results + QStringLiteral(",txt")});
        QVERIFY(child.waitForFinished(120000));
        QFile file(results);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray out = file.readAll() + child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("PASS   : NoStoreTest::passwordsStayInTheFile()"), out.constData());
    }
};

// Run by TestSecrets in a child process that has no session bus.
class NoStoreTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(keepMessage);
        QVERIFY(m_dir.isValid());
        QDir::setCurrent(m_dir.path());
#ifdef Q_OS_WIN
        // The Credential Manager cannot be taken away: a store that never
        // answers stands in for a machine without one.
        SecretStore::Backend none;
        none.read = [](const QStringList &, QHash<QString, QString> &, QString &why) {
            why = QStringLiteral("no credential store");
            return false;
        };
        none.write = [](const QString &, const QString &, QString &why) {
            why = QStringLiteral("no credential store");
            return false;
        };
        none.remove = [](const QString &, QString &why) {
            why = QStringLiteral("no credential store");
            return false;
        };
        SecretStore::setBackend(none);
#else
        Platform::useSecretStore();
#endif
    }

    void passwordsStayInTheFile()
    {
        writeOlderFile();
        QVERIFY(QFile(iniName()).setPermissions(QFile(iniName()).permissions() | QFileDevice::ReadOther));

        XSettings s;
        QCOMPARE(s.pswdDB, QStringLiteral("old-db-secret"));
        QCOMPARE(rawValue(QStringLiteral("Base/pswdDB")).toString(), QStringLiteral("old-db-secret"));
        QVERIFY(ownerOnly(iniName()));

        s.vFtpPswd = QStringLiteral("new-ftp-secret");
        s.writeSettings();
        QCOMPARE(rawValue(QStringLiteral("Ftp/vFtpPswd")).toString(), QStringLiteral("new-ftp-secret"));
        QCOMPARE(XSettings().vFtpPswd, QStringLiteral("new-ftp-secret"));

        // A file the program creates is owner-only too.
        QVERIFY(QFile::remove(iniName()));
        s.writeSettings();
        QCOMPARE(rawValue(QStringLiteral("Base/pswdDB")).toString(), QStringLiteral("old-db-secret"));
        QVERIFY(ownerOnly(iniName()));

        QCOMPARE(logLinesWith(kNoStore).size(), 1);
        QVERIFY(logLinesWith(kMoved).isEmpty());
        verifyNoSecretLogged({QStringLiteral("old-db-secret"), QStringLiteral("new-ftp-secret")});
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("no-store")) {
        args.removeAt(1);
        NoStoreTest test;
        return QTest::qExec(&test, args);
    }
    TestSecrets test;
    return QTest::qExec(&test, args);
}

#include "tst_secrets.moc"
