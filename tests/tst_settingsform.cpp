/*
 * Drives the settings dialog against a real INI file in a temporary working directory, reading and
 * writing that file directly through QSettings to check what the form loads and what it saves.
 * Each test starts from a file holding only the task folder key. It then opens the form with
 * showSettings(), edits fields found by object name and clicks the dialog's buttons. A table of
 * field rows ties each widget to its settings key, with one value to store beforehand and one to
 * type in. A helper derives non-default values for every key no field shows, so a save can be
 * checked to leave them alone, and message boxes are answered from a queue while their texts are
 * recorded for the assertions.
 */
#include "gui/xmessagebox.h"
#include "gui/xsettingsform.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Opens the file by the same relative name XSettings uses, so once initTestCase has changed the
// working directory it resolves inside the temporary folder; each call builds a fresh QSettings
// whose destructor syncs, so a value set through one temporary is on disk before the next call
// reads it.
QSettings iniFile()
{
    return QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
}

// These bypass both the form and XSettings, so the test sees exactly what is in the file and can
// plant values before the form opens.
QVariant rawValue(const QString &key) { return iniFile().value(key); }
void setRawValue(const QString &key, const QVariant &value) { iniFile().setValue(key, value); }

// Yields an empty array when the file cannot be opened, so two snapshots prove whether the file
// was rewritten at all, even with identical values.
QByteArray fileBytes()
{
    QFile f(QString::fromLatin1(XSettings::fileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads or writes whatever kind of field the widget is.
QVariant fieldValue(QWidget *w)
{
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *c = qobject_cast<QCheckBox *>(w)) return c->isChecked();
    if (auto *d = qobject_cast<QDoubleSpinBox *>(w)) return d->value();
    if (auto *s = qobject_cast<QSpinBox *>(w)) return s->value();
    if (auto *t = qobject_cast<QPlainTextEdit *>(w)) return t->toPlainText();
    // Any other widget type gives an invalid QVariant, which turns into an empty string in the
    // string comparisons the tests use.
    return {};
}

// The value is converted to the widget's own type, so an int row drives a QSpinBox and a double
// row a QDoubleSpinBox; widgets of other types are left as they are.
void setFieldValue(QWidget *w, const QVariant &v)
{
    if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(v.toString());
    else if (auto *c = qobject_cast<QCheckBox *>(w)) c->setChecked(v.toBool());
    else if (auto *d = qobject_cast<QDoubleSpinBox *>(w)) d->setValue(v.toDouble());
    else if (auto *s = qobject_cast<QSpinBox *>(w)) s->setValue(v.toInt());
    else if (auto *t = qobject_cast<QPlainTextEdit *>(w)) t->setPlainText(v.toString());
}

void pressBoxButton(XSettingsForm &form, QDialogButtonBox::StandardButton which)
{
    auto *box = form.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    // A simulated left click goes through the button box's normal signal path, just as a user's
    // click would.
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

template <typename T>
T *field(XSettingsForm &form, const char *name)
{
    // A missing child aborts the whole run through qFatal, so callers can dereference the result
    // without checking it.
    T *w = form.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no field %s", name);
    return w;
}

QString labelFor(XSettingsForm &form, QWidget *buddy)
{
    // Returns the first label whose buddy is the widget, or an empty string if there is none, so a
    // caption is tied to its field whatever the layout.
    for (QLabel *l : form.findChildren<QLabel *>())
        if (l->buddy() == buddy)
            return l->text();
    return {};
}

// Which key each field of the form shows, a value to store under it before
// the form opens and one to type into the field.
struct FieldRow {
    const char *objectName;
    const char *key;
    // Both values hold the widget's native type (QString, bool, int or double), and every row's
    // stored value differs from its edited one, so a save that writes nothing is caught.
    QVariant stored;
    QVariant edited;
};

// Built once as a function-local static and returned by reference. The object names double as
// data-row names, and each key must match the XSettings key table exactly, since fieldMapsToKey
// checks it with findKey first.
const std::vector<FieldRow> &fieldRows()
{
    static const std::vector<FieldRow> rows = {
        {"lePath", "Base/path", QStringLiteral("tasks-a"), QStringLiteral("tasks-b")},
        {"cbSplitKassir", "Base/splitKassir", true, false},
        {"cbWideTape", "Slip/wideType", true, false},
        {"cbAutoPrintCheck", "Slip/autoCheck", false, true},
        {"cbAutoPrintSlip", "SlipPrint/IsAutoSlip", true, false},
        {"leUpdateManifestUrl", "Update/manifestUrl", QStringLiteral("http://127.0.0.1/a.json"),
         QStringLiteral("http://127.0.0.1/b.json")},
        {"cbUseFtp", "Ftp/isUseFtp", true, false},
        {"leFtpHost", "Ftp/vFtpHost", QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")},
        {"sbFtpPort", "Ftp/vFtpPort", 2121, 2122},
        {"leFtpUser", "Ftp/vFtpUser", QStringLiteral("kassa"), QStringLiteral("kassa2")},
        {"leFtpPswd", "Ftp/vFtpPswd", QStringLiteral("secret"), QStringLiteral("secret2")},
        {"leSrvDB", "Base/srvDB", QStringLiteral("@db.local"), QStringLiteral("10.1.1.1")},
        {"lePathDB", "Base/pathDB", QStringLiteral("usdb"), QStringLiteral("/data/usdb.gdb")},
        {"leUserDB", "Base/userDB", QStringLiteral("reader"), QStringLiteral("reader2")},
        {"lePswdDB", "Base/pswdDB", QStringLiteral("pw1"), QStringLiteral("pw2")},
        {"sbStartCheckNum", "Base/startSlipNum", 120, 130},
        {"sbUserId", "Base/userId", 7, 8},
        {"sbNalogNum", "Slip/nalogNum", 2, 3},
        {"sbCommisionAgent", "Slip/comission", 1.5, 2.25},
        {"cbPrintComissionOnFR", "Slip/printComissionOnFR", false, true},
        {"leTunnelHost", "Tunnel/host", QStringLiteral("gw.local"), QStringLiteral("gw2.local")},
        {"sbTunnelPort", "Tunnel/port", 2222, 2223},
        {"leTunnelLogin", "Tunnel/login", QStringLiteral("tun"), QStringLiteral("tun2")},
        {"leTunnelPassword", "Tunnel/password", QStringLiteral("tpw"), QStringLiteral("tpw2")},
        {"leTunnelHostKey", "Tunnel/hostKey", QStringLiteral("SHA256:abc"), QStringLiteral("SHA256:def")},
        {"txtYslovia", "Slip/yslovia", QStringLiteral("line 1\n\nline 3"), QStringLiteral("other")},
        {"sbCommisionAgentContact", "Slip/comissionContact", 0.5, 0.75},
        {"sbCommisionAgentContact_CUR", "Slip/comissionContactCUR", 1.25, 1.5},
        {"cbPrintComissionOnFRContact", "Slip/printComissionOnFRContact", false, true},
        {"sbNalogNumContact", "Slip/nalogNumContact", 1, 0},
        {"lePathXmlContact", "Base/pathXmlContact", QStringLiteral("/c/out"), QStringLiteral("/c/out2")},
        {"txtYsloviaContact", "Slip/ysloviaContact", QStringLiteral("a\nb"), QStringLiteral("c")},
        {"leSNO", "SlipPrint/SNO", QStringLiteral("УСН"), QStringLiteral("ОСН")},
        {"leFNS", "SlipPrint/FNS", QStringLiteral("fns.example"), QStringLiteral("fns2.example")},
        {"leUser", "SlipPrint/User", QStringLiteral("ООО Ромашка"), QStringLiteral("ИП Иванов")},
        {"leAddress", "SlipPrint/Adress", QStringLiteral("ул. Ленина, 1"), QStringLiteral("ул. Мира, 2")},
        {"leKassir", "SlipPrint/Kassir", QStringLiteral("Петрова"), QStringLiteral("Сидорова")},
        {"leINN", "SlipPrint/INN", QStringLiteral("7700000000"), QStringLiteral("7700000001")},
        {"leSNKKT", "SlipPrint/SNKKT", QStringLiteral("0001"), QStringLiteral("0002")},
    };
    return rows;
}

// Keys of the file no field shows, each with a value other than its default.
QMap<QString, QVariant> keysWithoutField()
{
    // The key of every field row is collected so the loop below can skip it.
    QSet<QString> shown;
    for (const FieldRow &r : fieldRows())
        shown.insert(QString::fromLatin1(r.key));
    QMap<QString, QVariant> values;
    // Each step first writes a key's default through its setter and reads it back through its
    // getter, so def is the default as XSettings actually returns it.
    XSettings d;
    for (const XSettings::Key &k : XSettings::keys()) {
        if (shown.contains(k.path()))
            continue;
        k.set(d, k.defaultValue(d));
        const QVariant def = k.get(d);
        // The value is chosen by type to differ from that default. A bool is negated, an int gets
        // 1000 added (default 0 gives 1000), and a double gets 0.5 added. Anything else becomes
        // "kept " plus the path, e.g. "kept Ftp/vFtpPath".
        switch (k.type()) {
        case QMetaType::Bool: values.insert(k.path(), !def.toBool()); break;
        case QMetaType::Int: values.insert(k.path(), def.toInt() + 1000); break;
        case QMetaType::Double: values.insert(k.path(), def.toDouble() + 0.5); break;
        default: values.insert(k.path(), QStringLiteral("kept ") + k.path()); break;
        }
    }
    return values;
}

} // namespace

// The temporary directory lives as long as the test object, so all tests share one folder and only
// the settings file is removed between them.
class TestSettingsForm : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Working directory at start, put back in cleanupTestCase.
    QString m_oldCwd;

private slots:
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        QVERIFY(m_dir.isValid());
        // This must happen before any XSettings or form exists, because the settings file name is
        // relative to the working directory.
        QDir::setCurrent(m_dir.path());
        // Lets the confirmation in clearButtonStoresEnteredNumber take the answer queued with
        // setNextAnswer instead of waiting for a user.
        XMessageBox::setUnattended(true);
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }
    void init()
    {
        // With the file gone, every key falls back to its default unless the test plants it; the
        // task folder is then the only key present.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        // Keep the task folder that fillFields() creates inside the test folder.
        setRawValue(QStringLiteral("Base/path"), m_dir.filePath(QStringLiteral("tasks")));
        // Cleared so that history().size() counts only the boxes of the current test.
        XMessageBox::clearHistory();
    }

    void windowAndTabs()
    {
        XSettingsForm form;
        form.showSettings();
        // Checks title and application modality, then the five tabs in order.
        QCOMPARE(form.windowTitle(), QStringLiteral("Настройки"));
        QCOMPARE(form.windowModality(), Qt::ApplicationModal);
        auto *tabs = field<QTabWidget>(form, "tabWidget");
        const QStringList titles = {QStringLiteral("Общие настройки"), QStringLiteral("FTP"),
                                    QStringLiteral("Настройки Unistream"), QStringLiteral("Настройки Contact"),
                                    QStringLiteral("Настройки данных для ЧП")};
        QCOMPARE(tabs->count(), titles.size());
        for (int i = 0; i < titles.size(); ++i)
            QCOMPARE(tabs->tabText(i), titles.at(i));
        // The dialog opens on the fourth tab, the Contact settings.
        QCOMPARE(tabs->currentIndex(), 3);
        QVERIFY(!field<QCheckBox>(form, "cbIsSingleApp")->isEnabled());
        // This folder exists only because opening the form created it from the Base/path value
        // planted in init.
        QVERIFY(QDir(m_dir.filePath(QStringLiteral("tasks"))).exists());

        // All three password fields must mask their input.
        for (const char *secret : {"leFtpPswd", "lePswdDB", "leTunnelPassword"})
            QCOMPARE(field<QLineEdit>(form, secret)->echoMode(), QLineEdit::Password);

        // A rouble transfer is charged with comissionContactCUR, so that key
        // carries the RUR label.
        QCOMPARE(labelFor(form, field<QWidget>(form, "sbCommisionAgentContact_CUR")),
                 QStringLiteral("Комиссия агента, % для RUR"));
        QCOMPARE(labelFor(form, field<QWidget>(form, "sbCommisionAgentContact")),
                 QStringLiteral("Комиссия агента, % для прочих валют"));
    }

    void fieldMapsToKey_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("edited");
        // One data row per table entry, named by object name so a failure names the widget.
        for (const FieldRow &r : fieldRows())
            QTest::newRow(r.objectName) << QString::fromLatin1(r.objectName) << QString::fromLatin1(r.key)
                                        << r.stored << r.edited;
    }

    // Each field shows its key's stored value and saves back under that key;
    // keys without a field survive the save.
    void fieldMapsToKey()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, edited);
        // A key unknown to XSettings fails here, before the form is even built, so a typo in the
        // table is reported plainly.
        QVERIFY(XSettings::findKey(key));
        const QMap<QString, QVariant> unshown = keysWithoutField();
        // These two keys must have no field, so the survival check below covers at least them.
        QVERIFY(unshown.contains(QStringLiteral("Ftp/vFtpPath")));
        QVERIFY(unshown.contains(QStringLiteral("Other/printerName")));
        // Every unshown key is planted first and the row's own key last, so the save must leave
        // all the others untouched.
        for (auto it = unshown.begin(); it != unshown.end(); ++it)
            setRawValue(it.key(), it.value());
        setRawValue(key, stored);

        XSettingsForm form;
        QSignalSpy exits(&form, &XSettingsForm::sigExitFromDialog);
        form.showSettings();
        QWidget *w = form.findChild<QWidget *>(objectName);
        QVERIFY(w);
        // Compared as strings so ints, doubles, bools and texts all compare the same way, without
        // relying on the exact QVariant type.
        QCOMPARE(fieldValue(w).toString(), stored.toString());

        setFieldValue(w, edited);
        // Save must write the field, hide the form and emit sigExitFromDialog exactly once.
        pressBoxButton(form, QDialogButtonBox::Save);
        QCOMPARE(rawValue(key).toString(), edited.toString());
        for (auto it = unshown.begin(); it != unshown.end(); ++it)
            QCOMPARE(rawValue(it.key()).toString(), it.value().toString());
        QVERIFY(form.isHidden());
        QCOMPARE(exits.count(), 1);

        // Reopening reloads from the file; the same widget object must now show the edited value.
        form.showSettings();
        QCOMPARE(fieldValue(w).toString(), edited.toString());
    }

    void closeDropsEdits()
    {
        setRawValue(QStringLiteral("SlipPrint/Adress"), QStringLiteral("ул. Ленина, 1"));
        // The byte snapshot is taken after planting the address, so Close must leave the file
        // byte-for-byte as it was.
        const QByteArray before = fileBytes();
        XSettingsForm form;
        QSignalSpy exits(&form, &XSettingsForm::sigExitFromDialog);
        form.showSettings();
        field<QLineEdit>(form, "leAddress")->setText(QStringLiteral("ул. Мира, 2"));
        pressBoxButton(form, QDialogButtonBox::Close);
        QVERIFY(form.isHidden());
        QCOMPARE(exits.count(), 1);
        QCOMPARE(fileBytes(), before);
        // Reopening must show the stored address rather than the text typed before Close, so
        // showSettings reloads from the file instead of keeping widget state.
        form.showSettings();
        QCOMPARE(field<QLineEdit>(form, "leAddress")->text(), QStringLiteral("ул. Ленина, 1"));
    }

    // The worker advances startSlipNum while the dialog is open; saving other
    // edits must not put the old number back.
    void saveKeepsStartSlipNumAdvancedMeanwhile()
    {
        // The form loads 100 into sbStartCheckNum when it opens.
        setRawValue(QStringLiteral("Base/startSlipNum"), 100);
        XSettingsForm form;
        form.showSettings();
        // A separate XSettings writes 105 behind the open form, as the worker would.
        XSettings().setStartSlipNum(105);
        field<QLineEdit>(form, "leKassir")->setText(QStringLiteral("Петрова"));
        pressBoxButton(form, QDialogButtonBox::Save);
        // The save must keep 105 rather than writing back the 100 the spin box still shows, while
        // the edited cashier name is still stored.
        QCOMPARE(rawValue(QStringLiteral("Base/startSlipNum")).toInt(), 105);
        QCOMPARE(rawValue(QStringLiteral("SlipPrint/Kassir")).toString(), QStringLiteral("Петрова"));
    }

    void clearButtonStoresEnteredNumber_data()
    {
        QTest::addColumn<int>("entered");
        QTest::addColumn<int>("answer");
        QTest::newRow("minus one") << -1 << int(QMessageBox::Yes);
        // 100 is what the spin box already shows, yet the file holds 105 by then; agreeing must
        // still store 100, so the button writes the entered number even when it was not edited.
        QTest::newRow("number left as shown") << 100 << int(QMessageBox::Yes);
        QTest::newRow("declined: nothing changes") << -1 << int(QMessageBox::No);
    }

    // Clearing asks first, naming how many transfers go; agreed, the
    // entered number is stored and the journal cleared.
    void clearButtonStoresEnteredNumber()
    {
        QFETCH(int, entered);
        QFETCH(int, answer);
        const bool agreed = answer == QMessageBox::Yes;
        setRawValue(QStringLiteral("Base/startSlipNum"), 100);
        XSettingsForm form;
        // The journal row count comes from an injected callback returning 42, so the confirmation
        // text can be checked for "(42)".
        form.setJournalRowCount([] { return 42; });
        QSignalSpy clears(&form, &XSettingsForm::sigClearDB);
        form.showSettings();
        XSettings().setStartSlipNum(105); // the worker moved on meanwhile
        field<QSpinBox>(form, "sbStartCheckNum")->setValue(entered);
        // Queues the answer the next message box will return.
        XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        QTest::mouseClick(field<QPushButton>(form, "pushButton"), Qt::LeftButton);
        QCOMPARE(XMessageBox::history().size(), 1);
        // The one recorded entry must start with the expected title and a "|" separator, and its
        // text is printed if the check fails.
        QVERIFY2(XMessageBox::history().first().startsWith(QStringLiteral("Очистка локальной базы|")),
                 qPrintable(XMessageBox::history().first()));
        QVERIFY(XMessageBox::history().first().contains(QStringLiteral("(42)")));
        QCOMPARE(clears.count(), agreed ? 1 : 0);
        // Agreed, the entered number (-1 or 100) is stored; declined, nothing is written, so the
        // worker's 105 stays.
        QCOMPARE(rawValue(QStringLiteral("Base/startSlipNum")).toInt(), agreed ? entered : 105);
        // The spin box keeps the entered value either way, and the form stays open.
        QCOMPARE(field<QSpinBox>(form, "sbStartCheckNum")->value(), entered);
        QVERIFY(form.isVisible());
    }

    void cashierInfoButtonAsksForEnteredId()
    {
        XSettingsForm form;
        QSignalSpy asks(&form, &XSettingsForm::sigContactShowKassirInfo);
        form.showSettings();
        field<QSpinBox>(form, "sbUserId")->setValue(7);
        QTest::mouseClick(field<QToolButton>(form, "btnKassirInfo"), Qt::LeftButton);
        QCOMPARE(asks.count(), 1);
        // The signal's first argument must be the id currently in sbUserId, here 7.
        QCOMPARE(asks.at(0).at(0).toInt(), 7);
    }
};

// QTEST_MAIN starts a full application object, which the widget tests need.
QTEST_MAIN(TestSettingsForm)
#include "tst_settingsform.moc"
