// The folder libraries link one way: a folder includes only from the folders
// it links to (what its CMakeLists names, and what they name in turn), and
// nothing below gui/ reaches Qt's widgets or gui modules.
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Each folder library and the ones it links directly.
const QHash<QString, QStringList> &links()
{
    static const QHash<QString, QStringList> map = {
        {QStringLiteral("core"), {}},
        {QStringLiteral("platform"), {QStringLiteral("core")}},
        {QStringLiteral("journal"), {QStringLiteral("core")}},
        {QStringLiteral("delivery"), {QStringLiteral("core")}},
        {QStringLiteral("sources/unistream"), {QStringLiteral("delivery"), QStringLiteral("platform")}},
        {QStringLiteral("sources/contact"), {QStringLiteral("delivery")}},
        {QStringLiteral("worker"),
         {QStringLiteral("journal"), QStringLiteral("sources/unistream"), QStringLiteral("sources/contact")}},
        {QStringLiteral("net"), {QStringLiteral("platform")}},
        {QStringLiteral("gui"), {QStringLiteral("worker"), QStringLiteral("net")}},
        {QStringLiteral("app"), {QStringLiteral("gui")}},
    };
    return map;
}

QSet<QString> reachable(const QString &folder)
{
    QSet<QString> seen{folder};
    QStringList todo{folder};
    while (!todo.isEmpty())
        for (const QString &next : links().value(todo.takeLast()))
            if (!seen.contains(next)) {
                seen.insert(next);
                todo << next;
            }
    return seen;
}

// The folder library an include path or a source path belongs to.
QString folderOf(const QString &path)
{
    for (const QString &folder : links().keys())
        if (path.startsWith(folder + QLatin1Char('/')))
            return folder;
    return QString();
}

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void includesFollowTheLinks()
    {
        const QString root = QStringLiteral(TELVIR_SOURCE_DIR);
        static const QRegularExpression include(QStringLiteral("^#include [\"<]([^\">]+)[\">]"),
                                                QRegularExpression::MultilineOption);
        // Modules that need a display; below gui/ the program must run without one.
        static const QRegularExpression guiHeader(
            QStringLiteral("^Q(Widget|Application|MainWindow|Dialog|MessageBox|Pixmap|Icon|Image|Painter|"
                           "GuiApplication|SystemTrayIcon|Label|Action)$|^Qt(Gui|Widgets)/"));
        int files = 0;
        for (const QString &folder : links().keys()) {
            const QSet<QString> allowed = reachable(folder);
            QDirIterator it(root + QLatin1Char('/') + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString relative = path.mid(root.size() + 1);
                if (folderOf(relative) != folder)
                    continue; // a nested library has its own entry
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(f.readAll());
                ++files;
                auto m = include.globalMatch(text);
                while (m.hasNext()) {
                    const QString target = m.next().captured(1);
                    const QString owner = folderOf(target);
                    QVERIFY2(owner.isEmpty() || allowed.contains(owner),
                             qPrintable(QStringLiteral("%1 includes %2").arg(relative, target)));
                    if (folder != QLatin1String("gui") && folder != QLatin1String("app"))
                        QVERIFY2(!guiHeader.match(target).hasMatch(),
                                 qPrintable(QStringLiteral("%1 needs a display: %2").arg(relative, target)));
                }
            }
        }
        QVERIFY(files > 30);
    }
};

QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
