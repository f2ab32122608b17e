/*
 * Stands in for the print server in tests. A timer calls poll(), which lists each watched folder's
 * *.txt files in name order. poll() passes a file to take() once the file's size is the same on
 * two polls in a row. take() reads and deletes the file, splits it into command lines, and records
 * syntax faults found by checkLine(). It also records a tmde total that differs from the sum of
 * the smde prices. For a fiscal task, while answering is on, it writes a .answer file beside the
 * task. Each taken task is appended to m_tasks and announced by taskTaken with its index.
 */
#include "common/printserverstub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Command lines the register understands, field by field.
const QRegularExpression &linePattern()
{
    // Built once and shared. The ^ and $ make an alternative match only a whole line, so an extra
    // field or a stray ';' counts as a fault.
    static const QRegularExpression re(QStringLiteral(
        "^(?:"
        "pm;[^;]*;?"                        // text; the return copy's data block has no closing ';'
        "|b;0;;1;|b;1;;|b;1;;1;"            // open sale / return
        "|smde;[^;]+;-?\\d+;1000;\\d+;0"    // item: name, price, one piece, tax group
        "|tmde;-?\\d+;0;0;0;\\d+;0;0;0;"    // close: total, tax group
        "|cut_check;|d;|get_fiscal_mark;0;"
        "|open_session;|x;|z;"
        "|printSlip;[A-Za-z0-9_-]+;"        // URL-safe base64 without padding
        ")$"));
    return re;
}

} // namespace

PrintServerStub::PrintServerStub(const QStringList &folders, QObject *parent)
    : QObject(parent)
    , m_folders(folders)
{
    connect(&m_timer, &QTimer::timeout, this, &PrintServerStub::poll);
}

void PrintServerStub::start(int intervalMs)
{
    m_timer.start(intervalMs);
}

QVector<PrintServerStub::Task> PrintServerStub::tasksNamed(const QString &prefix) const
{
    QVector<Task> found;
    for (const Task &t : m_tasks)
        if (t.name.startsWith(prefix))
            found << t;
    return found;
}

QString PrintServerStub::checkLine(const QString &line)
{
    if (!linePattern().match(line).hasMatch())
        return QStringLiteral("bad command line: %1").arg(line.left(120));
    return QString();
}

QByteArray PrintServerStub::answerFor(const QString &docId, const QString &mark)
{
    const QByteArray xml = QStringLiteral("<Answer><GetFiskalMarkById fiskalDocId=\"%1\" fiskalMark=\"%2\"/></Answer>")
                               .arg(docId, mark)
                               .toUtf8();
    // The XML goes in base64 with the URL-safe alphabet and no '=' padding, after a fixed prefix,
    // and ends in a line feed.
    return "get_fiscal_mark;0;0;"
        + xml.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + "\n";
}

void PrintServerStub::poll()
{
    for (const QString &folder : m_folders) {
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
        for (const QFileInfo &f : files) {
            const QString path = f.absoluteFilePath();
            // Only a file that stopped growing since the last look is complete.
            const qint64 previous = m_sizes.value(path, -1);
            m_sizes[path] = f.size();
            // A file seen for the first time gets -1 as its previous size, so it is taken on the
            // second poll at the earliest. An empty file is never taken.
            if (f.size() > 0 && previous == f.size())
                take(folder, path);
        }
    }
}

void PrintServerStub::take(const QString &folder, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    file.remove();
    // Forgetting the size means a new file of the same name starts again from its first poll.
    m_sizes.remove(path);

    Task task;
    task.folder = folder;
    task.name = QFileInfo(path).fileName();
    task.lines = text.split(QLatin1Char('\n'));
    // A slip task ends with a line feed; nothing else may leave an empty line.
    if (task.lines.size() > 1 && task.lines.last().isEmpty())
        task.lines.removeLast();
    // The running sum of smde prices, never reset. For example, smde prices 10000 and 5000 need a
    // later tmde;15000, and tmde;14000 adds a fault.
    qint64 items = 0;
    for (const QString &line : qAsConst(task.lines)) {
        const QString fault = checkLine(line);
        if (!fault.isEmpty())
            task.errors << fault;
        const QStringList fields = line.split(QLatin1Char(';'));
        // split() always returns at least one element, so first() exists even for an empty line.
        if (fields.first() == QLatin1String("smde") && fields.size() > 2)
            items += fields.at(2).toLongLong();
        if (fields.first() == QLatin1String("tmde") && fields.size() > 1 && fields.at(1).toLongLong() != items)
            task.errors << QStringLiteral("tmde total %1 is not the item sum %2").arg(fields.at(1)).arg(items);
    }
    // Only the last line decides whether the task is fiscal.
    task.fiscal = !task.lines.isEmpty() && task.lines.last() == QLatin1String("get_fiscal_mark;0;");

    if (task.fiscal && m_answering) {
        // Document numbers count up from 1001 across all tasks of this stub. The mark follows from
        // the number: docId 1001 gives 3000000000 + 7007 = 3000007007.
        task.docId = QString::number(m_nextDoc++);
        task.mark = QString::number(3000000000LL + task.docId.toLongLong() * 7);
        QFile answer(path + QStringLiteral(".answer"));
        // If the answer file cannot be opened, the task still keeps its docId and mark, but
        // nothing is written.
        if (answer.open(QIODevice::WriteOnly | QIODevice::Truncate))
            answer.write(answerFor(task.docId, task.mark));
    }
    m_tasks << task;
    emit taskTaken(m_tasks.size() - 1);
}
