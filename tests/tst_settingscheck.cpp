/*
 * Drives each check button of the settings dialog against loopback services: a Firebird test
 * database reached directly or through an SSH tunnel, a private FTP server, local folders, and TCP
 * servers that never answer. init fills the settings file with wrong values. Each test types the
 * right values into XSettingsForm, presses a button through check(), and judges the label's text
 * and colour. Tests also require that a check leaves the file byte for byte unchanged and that
 * typed passwords never reach the captured log. cleanup waits until
 * SettingsCheckRun::threadsAlive() is zero, so no check thread outlives its test.
 */
#include "common/logcapture.h"
#include "common/tcprelay.h"
#include "common/testservices.h"
#include "common/unistreamdb.h"
#include "core/xsettings.h"
#include "gui/xmessagebox.h"
#include "gui/xsettingsform.h"
#include "worker/settingscheck.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// True when any captured log line contains the text; used to prove a password was never logged.
bool logMentions(const QString &text)
{
    return !LogCapture::linesWith(text).isEmpty();
}

void setRawValue(const QString &key, const QVariant &value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
}

// The settings file as bytes, empty when it cannot be opened; compared before and after a check.
QByteArray settingsBytes()
{
    QFile f(QString::fromLatin1(XSettings::fileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Finds a named child widget of type T, or stops the whole run with qFatal when it is missing, so
// the test never dereferences null.
template <typename T>
T *child(QObject &form, const QString &name)
{
    T *w = form.findChild<T *>(name);
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}

// Types each "objectName" -> value into the form, as the cashier would.
void type(XSettingsForm &form, const QVariantMap &fields)
{
    // Line edits take the value as text and spin boxes as an int; any other widget type is fatal.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QWidget *w = child<QWidget>(form, it.key());
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->setText(it.value().toString());
        else if (auto *s = qobject_cast<QSpinBox *>(w))
            s->setValue(it.value().toInt());
        else
            qFatal("cannot type into %s", qPrintable(it.key()));
    }
}

// ok is what the label's colour says, and text is what the label reads.
struct Shown {
    bool ok = false;
    QString text;
};

// Presses "Проверить" <name> and waits for what it shows beside it.
Shown check(XSettingsForm &form, const QString &name)
{
    // The button and label share a suffix, e.g. "Ftp" gives "btnCheckFtp" and "lblCheckFtp".
    auto *button = child<QPushButton>(form, QStringLiteral("btnCheck") + name);
    auto *label = child<QLabel>(form, QStringLiteral("lblCheck") + name);
    QTest::mouseClick(button, Qt::LeftButton);
    // A started check disables its button at once, so an enabled button right after the click
    // means nothing ran.
    if (button->isEnabled())
        return {false, QStringLiteral("the button did not show the check running")};
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms while processing events, for up to 60 s, until the check ends and
    // re-enables the button.
    while (!button->isEnabled() && waited.elapsed() < 60000)
        QTest::qWait(20);
    // Green for what works, red for what does not.
    const QColor colour = label->palette().color(label->foregroundRole());
    qInfo() << name << "shows" << label->text() << colour.name();
    // Success is judged by colour: more green than red counts as ok, so a green label passes and a
    // red one fails.
    return {colour.green() > colour.red(), label->text()};
}

// A folder nobody may write into; empty when this user may write anywhere.
QString readOnlyFolder(const QTemporaryDir &dir)
{
    // Creates the folder, keeps only owner read and execute permission, and proves the folder is
    // read-only by failing to create a probe file.
    const QString path = dir.filePath(QStringLiteral("readonly"));
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile probe(path + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return path;
    // The probe was written, e.g. by the superuser, so it is removed and this folder is not used.
    probe.close();
    probe.remove();
#ifdef Q_OS_LINUX
    // The superuser writes anywhere, but sysfs takes no new files from anyone.
    if (QFileInfo(QStringLiteral("/sys/kernel")).isDir() && !QFile(QStringLiteral("/sys/kernel/probe")).open(QIODevice::WriteOnly))
        return QStringLiteral("/sys/kernel");
#endif
    // Empty when no unwritable folder was found; the folder test then skips its read-only row.
    return {};
}

} // namespace

// Each "Проверить" of the settings dialog against the loopback services,
// with values typed into the dialog and other (wrong) ones in the file.
class TestSettingsCheck : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;
    // Created by database() the first time a test needs it, kept across tests, and released in
    // cleanupTestCase.
    std::unique_ptr<UnistreamTestDb> m_db;

    // The test database, made at the first test that needs it.
    bool database()
    {
        if (m_db)
            return true;
        // create() returns an error text, empty on success; a failure is logged and reported as
        // false.
        m_db = std::make_unique<UnistreamTestDb>(QStringLiteral("tst_settingscheck"));
        const QString error = m_db->create();
        if (!error.isEmpty())
            qWarning() << "test database:" << error;
        return error.isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        // HOME points into the temporary folder for the rest of the run.
        qputenv("HOME", m_dir.path().toUtf8());
        // The SSH client keeps its host key cache here, not in the user's.
        QDir(m_dir.path()).mkdir(QStringLiteral("putty"));
        qputenv("PUTTYDIR", m_dir.filePath(QStringLiteral("putty")).toUtf8());
        // Message boxes are set to unattended mode, so no test is left waiting on a dialog.
        XMessageBox::setUnattended(true);
    }

    void cleanupTestCase()
    {
        m_db.reset();
        QDir::setCurrent(m_oldCwd);
    }

    void init()
    {
        // What the file says is never what gets checked.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        setRawValue(QStringLiteral("Base/path"), m_dir.filePath(QStringLiteral("tasks")));
        setRawValue(QStringLiteral("Base/srvDB"), QStringLiteral("192.0.2.1"));
        setRawValue(QStringLiteral("Base/pswdDB"), QStringLiteral("saved-wrong"));
        setRawValue(QStringLiteral("Ftp/vFtpHost"), QStringLiteral("192.0.2.1"));
        setRawValue(QStringLiteral("Ftp/vFtpPswd"), QStringLiteral("saved-wrong"));
        setRawValue(QStringLiteral("Tunnel/password"), QStringLiteral("saved-wrong"));
        // Every test starts from this file, so a check that read the file instead of the typed
        // values would fail.
        setRawValue(QStringLiteral("Tunnel/program"), QStringLiteral("plink"));
        LogCapture::clear();
        LogCapture::install(); // checks log from their own threads
    }

    void cleanup()
    {
        LogCapture::uninstall();
        // Waits up to 30 s for every check thread to end before the next test starts.
        QTRY_COMPARE_WITH_TIMEOUT(SettingsCheckRun::threadsAlive(), 0, 30000);
    }

    // Each row sets whether to go through the tunnel, the typed database and gateway passwords,
    // the expected result, and the opening words of the label.
    void unistream_data()
    {
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QString>("dbPassword");
        QTest::addColumn<QString>("tunnelPassword");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        const QString db = QString::fromLatin1(TestServices::firebirdPassword);
        const QString ssh = QString::fromLatin1(TestServices::sshPassword);
        QTest::newRow("direct") << false << db << QString() << true << QStringLiteral("Подключено, кассир: Петрова");
        QTest::newRow("direct, wrong password")
            << false << QStringLiteral("typed-wrong-db") << QString() << false << QStringLiteral("Нет связи: Your user name");
        QTest::newRow("tunnel") << true << db << ssh << true << QStringLiteral("Подключено, кассир: Петрова");
        // The tunnel came up: the database itself refused.
        QTest::newRow("tunnel, wrong database password")
            << true << QStringLiteral("typed-wrong-db") << ssh << false << QStringLiteral("Нет связи: Your user name");
        QTest::newRow("tunnel, wrong gateway password")
            << true << db << QStringLiteral("typed-wrong-ssh") << false << QStringLiteral("Нет связи: SSH");
    }

    void unistream()
    {
        QFETCH(bool, tunnel);
        QFETCH(QString, dbPassword);
        QFETCH(QString, tunnelPassword);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        TELVIR_REQUIRE_FIREBIRD();
        if (tunnel) {
            TELVIR_REQUIRE_SERVICE(TestServices::sshPort, "sshd");
            QVERIFY2(!TestServices::sshHostKeyFingerprint().isEmpty(), "no host key fingerprint");
        }
        QVERIFY(database());

        XSettingsForm form;
        form.setCheckTimeout(10000);
        form.showSettings();
        // In the tunnel rows the server is typed with a leading "@"; the direct rows type the
        // address alone.
        type(form, {{QStringLiteral("leSrvDB"), tunnel ? QStringLiteral("@127.0.0.1") : QStringLiteral("127.0.0.1")},
                    {QStringLiteral("lePathDB"), m_db->path()},
                    {QStringLiteral("leUserDB"), QString::fromLatin1(TestServices::firebirdUser)},
                    {QStringLiteral("lePswdDB"), dbPassword},
                    {QStringLiteral("sbUserId"), 2},
                    {QStringLiteral("leTunnelHost"), QString::fromLatin1(TestServices::host)},
                    {QStringLiteral("sbTunnelPort"), TestServices::sshPort},
                    {QStringLiteral("leTunnelLogin"), QString::fromLatin1(TestServices::sshUser)},
                    {QStringLiteral("leTunnelPassword"), tunnelPassword},
                    {QStringLiteral("leTunnelHostKey"), TestServices::sshHostKeyFingerprint()}});
        // Snapshot taken after typing, to prove the check does not save what was typed.
        const QByteArray fileBefore = settingsBytes();

        const Shown result = check(form, QStringLiteral("Unistream"));
        QVERIFY2(result.text.startsWith(shown), qPrintable(result.text));
        QCOMPARE(result.ok, ok);
        // A failure must give a reason after the expected opening words.
        if (!ok)
            QVERIFY2(result.text.size() > shown.size(), "no reason given");
        QCOMPARE(settingsBytes(), fileBefore);
        // No typed password may appear in any line logged by the check's threads.
        QVERIFY(!logMentions(dbPassword));
        if (!tunnelPassword.isEmpty())
            QVERIFY(!logMentions(tunnelPassword));
    }

    void ftp_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("folderIsFile");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        const QString good = QString::fromLatin1(TestServices::ftpPassword);
        // The FTP folder "/0" matches the "0" folder the test handles under the server root and
        // the user id 0 typed below.
        QTest::newRow("good") << good << false << true << QStringLiteral("Подключено, папка /0 доступна для записи");
        QTest::newRow("wrong password") << QStringLiteral("typed-wrong-ftp") << false << false
                                        << QStringLiteral("Нет связи: ");
        QTest::newRow("no task folder") << good << true << false << QStringLiteral("Нет папки /0 на FTP: ");
    }

    void ftp()
    {
        QFETCH(QString, password);
        QFETCH(bool, folderIsFile);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString taskFolder = root.filePath(QStringLiteral("0"));
        // When folderIsFile is set, a file named "0" is created in the server root, so the task
        // folder cannot exist or be created.
        if (folderIsFile) {
            // Where the folder should be, a file: it is not there and cannot be made.
            QFile f(taskFolder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Starts a private FTP server on a free port, serving root.
        TestServices::FtpServerProcess server(TestServices::freePort(), root.path());
        QVERIFY2(server.start(), qPrintable(server.output()));

        XSettingsForm form;
        form.setCheckTimeout(10000);
        form.showSettings();
        type(form, {{QStringLiteral("leFtpHost"), QString::fromLatin1(TestServices::host)},
                    {QStringLiteral("sbFtpPort"), server.port()},
                    {QStringLiteral("leFtpUser"), QString::fromLatin1(TestServices::ftpUser)},
                    {QStringLiteral("leFtpPswd"), password},
                    {QStringLiteral("sbUserId"), 0}});
        const QByteArray fileBefore = settingsBytes();

        const Shown result = check(form, QStringLiteral("Ftp"));
        QVERIFY2(result.text.startsWith(shown), qPrintable(result.text));
        QCOMPARE(result.ok, ok);
        if (!ok)
            QVERIFY2(result.text.size() > shown.size(), "no reason given");
        if (ok) // the probe is gone; the folder stays, as the delivery would make it
            QCOMPARE(QDir(taskFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(settingsBytes(), fileBefore);
        QVERIFY(!logMentions(password));
    }

    void folder_data()
    {
        QTest::addColumn<QString>("name");  // of the check
        QTest::addColumn<QString>("field"); // where the folder is typed
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        // Each folder check's name, paired with the line edit it reads.
        const QList<QPair<QString, QString>> checks = {{QStringLiteral("Path"), QStringLiteral("lePath")},
                                                       {QStringLiteral("Contact"), QStringLiteral("lePathXmlContact")}};
        // Three rows per check: writable, missing and read-only.
        for (const auto &[name, field] : checks) {
            QTest::addRow("%s, writable", qPrintable(name))
                << name << field << QStringLiteral("writable") << true << QStringLiteral("Папка доступна для записи");
            QTest::addRow("%s, missing", qPrintable(name))
                << name << field << QStringLiteral("missing") << false << QStringLiteral("Нет папки ");
            QTest::addRow("%s, read-only", qPrintable(name))
                << name << field << QStringLiteral("read-only") << false << QStringLiteral("Нет записи в папку ");
        }
    }

    void folder()
    {
        QFETCH(QString, name);
        QFETCH(QString, field);
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Every row creates "writable"; the missing row then points at a sibling folder that is
        // never made.
        QString path = dir.filePath(QStringLiteral("writable"));
        QVERIFY(QDir().mkpath(path));
        if (kind == QLatin1String("missing"))
            path = dir.filePath(QStringLiteral("missing"));
        if (kind == QLatin1String("read-only")) {
            path = readOnlyFolder(dir);
            if (path.isEmpty())
                QSKIP("this user may write into any folder");
        }

        XSettingsForm form;
        form.showSettings();
        type(form, {{field, path}});
        const Shown result = check(form, name);
        QVERIFY2(result.text.startsWith(shown), qPrintable(result.text));
        QCOMPARE(result.ok, ok);
        if (ok)
            QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // A server that accepts and never answers: the dialog keeps working,
    // a second press waits for the running check, and closing the dialog
    // leaves no thread behind once the check's own waits are over.
    void hangingServerKeepsDialogResponsive()
    {
        // The server accepts connections and never answers.
        TcpBlackHole hole;
        QVERIFY(hole.start());
        auto form = std::make_unique<XSettingsForm>();
        form->setCheckTimeout(4000);
        form->showSettings();
        type(*form, {{QStringLiteral("leFtpHost"), QString::fromLatin1(TestServices::host)},
                     {QStringLiteral("sbFtpPort"), hole.port()}});
        auto *button = child<QPushButton>(*form, QStringLiteral("btnCheckFtp"));
        auto *label = child<QLabel>(*form, QStringLiteral("lblCheckFtp"));

        int ticks = 0;
        QTimer ticker;
        // ticker counts turns of the event loop; reaching 5 while the check waits shows the GUI
        // thread is not blocked.
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isEnabled());
        QCOMPARE(SettingsCheckRun::threadsAlive(), 1);
        QTRY_VERIFY(hole.accepted() > 0);
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(!button->isEnabled()); // still waiting for the server
        // A second press while the check is running must not start another thread.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(SettingsCheckRun::threadsAlive(), 1);

        // Closing the form resets the button and clears the label at once, even though the check
        // thread is still waiting.
        form->close();
        QVERIFY(button->isEnabled());
        QVERIFY(label->text().isEmpty());
        form.reset();
        // After the form is destroyed, the thread must end on its own within 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(SettingsCheckRun::threadsAlive(), 0, 15000);
    }

    // A check whose client waits longer than the check (the database client
    // has no time-out of its own): the answer comes at the check's time-out,
    // another check can start, and the stray thread ends when the server lets go.
    void checkAnswersAtItsTimeout()
    {
        TELVIR_REQUIRE_FIREBIRD();
        TcpBlackHole hole(6000);
        QVERIFY(hole.start());
        XSettingsForm form;
        form.setCheckTimeout(1000);
        form.showSettings();
        // No server name: the database name says where it is.
        type(form, {{QStringLiteral("leSrvDB"), QString()},
                    {QStringLiteral("lePathDB"), QStringLiteral("127.0.0.1/%1:/nowhere.fdb").arg(hole.port())},
                    {QStringLiteral("lePswdDB"), QStringLiteral("typed")}});
        const Shown result = check(form, QStringLiteral("Unistream"));
        // The label gives the 1000 ms time-out in whole seconds.
        QCOMPARE(result.text, QStringLiteral("Нет связи: нет ответа за 1 с"));
        QVERIFY(!result.ok);
        // The stray thread is still alive after the answer has been shown.
        QCOMPARE(SettingsCheckRun::threadsAlive(), 1);
        auto *button = child<QPushButton>(form, QStringLiteral("btnCheckUnistream"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isEnabled());
        // Pressing again starts a second thread beside the stray one instead of waiting for it.
        QCOMPARE(SettingsCheckRun::threadsAlive(), 2);
    }
};

// QTEST_MAIN creates a full application object, since the form needs widgets.
QTEST_MAIN(TestSettingsCheck)
#include "tst_settingscheck.moc"
