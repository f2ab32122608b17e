// A Contact file's bytes: the depth check against the DOM it guards, the
// journal record (Windows-1251 decode, one streaming pass, the same as the
// tree of the stored text), then
// the fiscal receipt, its copy and the slip page built from the stored
// text, as the print slots build them.

#include "fuzz/fuzzsupport.h"

#include "core/kkmcommands.h"
#include "core/xmlguard.h"
#include "core/xsettings.h"
#include "sources/contact/qcontactprovider.h"

#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>

#include <cmath>
#include <cstddef>
#include <cstdint>

using FuzzSupport::check;

namespace {

QContactProvider *g_contact = nullptr;

// parseTaskFile reads no more of a file.
constexpr size_t maxFileSize = 1024 * 1024;

// Transfer texts are cleaned: whatever the file holds, every line of a task
// is one of the commands the receipt is made of, with its own field count.
void checkTask(const QString &task, bool isFiskal)
{
    const QSet<QString> fixed = {Kkm::openSale, Kkm::openReturnContact, Kkm::cutCheck, Kkm::afterCut,
                                 Kkm::getFiscalMark};
    qint64 totalK = 0;
    for (const QString &line : task.split(QLatin1Char('\n'))) {
        const int fields = line.count(QLatin1Char(';'));
        if (line.startsWith(QLatin1String("pm;"))) {
            check(fields == 2 && line.endsWith(QLatin1Char(';')), "a text block is one field", task);
        } else if (line.startsWith(QLatin1String("smde;"))) {
            check(isFiskal && fields == 5, "an item line has its six fields", task);
            bool ok = false;
            const qint64 priceK = line.section(QLatin1Char(';'), 2, 2).toLongLong(&ok);
            check(ok && priceK >= 0 && priceK <= Kkm::maxKop, "an item price the register takes", task);
            totalK += priceK;
        } else if (line.startsWith(QLatin1String("tmde;"))) {
            check(isFiskal && fields == 9, "the total line has its ten fields", task);
            check(line.section(QLatin1Char(';'), 1, 1) == QString::number(totalK), "the total is the items' sum",
                  task);
            check(totalK <= Kkm::maxKop, "a total the register takes", task);
        } else {
            check(fixed.contains(line), "no other command", task);
        }
    }
}

// Outside texts are escaped: the page holds only the tags it is made of.
void checkPage(const QString &page)
{
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*([^\\s/>]*)"));
    static const QSet<QString> known = {QStringLiteral("html"), QStringLiteral("body"), QStringLiteral("br"),
                                        QStringLiteral("table"), QStringLiteral("tr"), QStringLiteral("td"),
                                        QStringLiteral("b")};
    for (auto it = tag.globalMatch(page); it.hasNext();) {
        const QString name = it.next().captured(1);
        check(known.contains(name), "no markup from the file", name);
    }
}

// How deep elements nest in a parsed document (without recursing).
int elementDepth(const QDomDocument &doc)
{
    int deepest = 0;
    int depth = 0;
    QDomNode n = doc.firstChild();
    while (!n.isNull()) {
        if (n.isElement())
            deepest = qMax(deepest, ++depth);
        if (!n.firstChild().isNull()) {
            n = n.firstChild();
            continue;
        }
        // Up to the next sibling of this node or of an ancestor.
        while (!n.isNull() && n.nextSibling().isNull()) {
            if (n.isElement())
                --depth;
            n = n.parentNode();
        }
        if (n.isNull())
            break;
        if (n.isElement())
            --depth;
        n = n.nextSibling();
    }
    return deepest;
}

// What the depth check lets through, the DOM parser builds no deeper than
// the check allows: deeper, a large file overflows the parser's stack.
void checkDepth(const QByteArray &bytes)
{
    const QString content = QTextCodec::codecForName("Windows-1251")->toUnicode(bytes);
    QDomDocument doc;
    if (!XmlGuard::withinDepth(content) || !doc.setContent(content))
        return;
    const int depth = elementDepth(doc);
    check(depth <= XmlGuard::maxDepth, "the depth check holds for the DOM",
          QStringLiteral("%1 levels").arg(depth));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::init();
    const FuzzSupport::InWorkDir inWorkDir;
    // The agent's commission on, at different rates for roubles and the
    // rest, so that every receipt line is made.
    QFile settings(QString::fromLatin1(XSettings::fileName));
    if (!settings.open(QIODevice::WriteOnly)
        || settings.write("[Slip]\ncomissionContact=1.5\ncomissionContactCUR=0.5\n") < 0)
        std::abort();
    settings.close();
    g_contact = new QContactProvider;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > maxFileSize)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    checkDepth(bytes);
    QString why;
    const std::optional<QProvider::transactionInfo> record = QContactProvider::readRecord(bytes, &why);
    check(record.has_value() != !why.isEmpty(), "a file that is no transfer says why", why);
    if (!record)
        return 0;

    // What the journal stored is what the print slots get back.
    const FuzzSupport::InWorkDir inWorkDir;
    const QString &xml = record->command;
    // The pickup reads a file in one streaming pass; the tree of the stored
    // text, which the print slots build, must hold the same record.
    QDomDocument doc;
    check(doc.setContent(xml), "a file taken parses as a tree");
    const QProvider::transactionInfo tree = QContactProvider::makeRecord(doc.documentElement(), xml);
    const bool sameSum = tree.summa == record->summa || (std::isnan(tree.summa) && std::isnan(record->summa));
    check(sameSum && tree.alter_control == record->alter_control && tree.operation == record->operation
              && tree.fio_from_to == record->fio_from_to && tree.country_from_to == record->country_from_to
              && tree.datetime == record->datetime,
          "the pickup reads what the tree reads", record->alter_control);
    const bool isReturn = size % 2 == 1;
    QString refusal;
    const QString fiscal = g_contact->saleTaskText(xml, true, isReturn, &refusal);
    check(fiscal.isEmpty() != refusal.isEmpty(), "a fiscal task is made or refused with a reason", refusal);
    if (!fiscal.isEmpty())
        checkTask(fiscal, true);
    const QString copy = g_contact->saleTaskText(xml, false, isReturn);
    check(!copy.isEmpty(), "a copy is always made");
    checkTask(copy, false);

    const QString page = g_contact->slipPage(xml, QStringLiteral("3719571026"), QStringLiteral("15"));
    check(!page.isEmpty(), "a slip is always made");
    checkPage(page);
    return 0;
}
