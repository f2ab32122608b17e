#include "sources/contact/qcontactprovider.h"

#include "core/kkmcommands.h"
#include "core/xmlguard.h"
#include "core/slippage.h"
#include "delivery/taskexport.h"
#include "core/xsettings.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

#include <iterator>

namespace {

constexpr qint64 kMaxFileSize = 1024 * 1024;

const QString kRoot = QStringLiteral("RESPONSE");
const QString kProvider = QStringLiteral("Contact");
const QString kTrayTitle = QStringLiteral("Уведомление");

QString money(double value)
{
    return QString::number(value, 'f', 2);
}

// A value as the file has it: for the journal record and the cashier's folder.
QString rawText(const QDomElement &root, const char *key)
{
    return QContactProvider::getValue(root, QLatin1String(key)).toString();
}

// A value for receipts and slips: a line break or ';' in it must not reach
// the register as a command of its own.
QString text(const QDomElement &root, const char *key)
{
    return Kkm::cleanText(rawText(root, key));
}

double number(const QDomElement &root, const char *key)
{
    return QContactProvider::getValue(root, QLatin1String(key)).toDouble();
}

// "yyyyMMdd" to a date; invalid for anything else.
QDate contactDate(const QString &value)
{
    static const QRegularExpression eightDigits(QStringLiteral("^\\d{8}$"));
    if (!eightDigits.match(value).hasMatch())
        return {};
    return QDate::fromString(value, QStringLiteral("yyyyMMdd"));
}

// Parses a stored transfer; logs and returns a null element when unusable.
QDomElement transferRoot(QDomDocument &doc, const QString &xml, const char *signature)
{
    if (!XmlGuard::withinDepth(xml) || !doc.setContent(xml)) {
        qCritical() << signature << "Неправильный формат XML";
        return {};
    }
    QDomElement root = doc.documentElement();
    if (root.tagName() != kRoot) {
        qCritical() << signature << "Заголовок RESPONSE не найден";
        return {};
    }
    return root;
}

} // namespace

struct QContactProvider::Amounts {
    double amount = 0;
    double fees = 0;
    double rate = 0;
    double agent = 0;
    double total = 0;
    bool printAgent = false;
    bool rateShown = false;
    QString rateText;
    QString currency;
    QString clCurrency;
};

// One receipt label with its value on the next line (or none).
struct QContactProvider::Entry {
    QString label;
    QString value;
    bool hasValue = false;
};

QContactProvider::QContactProvider(QObject *parent)
    : QContactProvider(nullptr, nullptr, parent)
{
}

QContactProvider::QContactProvider(XSettings *settings, TaskExport *exporter, QObject *parent)
    : QObject(parent)
    , m_ownSettings(settings ? nullptr : new XSettings)
    , m_settings(settings ? settings : m_ownSettings.get())
{
    if (!exporter)
        m_ownExport = std::make_unique<TaskExport>(m_settings);
    m_export = exporter ? exporter : m_ownExport.get();
    QProvider::registerMetaType();
    qRegisterMetaType<QFileInfo>("QFileInfo");
    if (m_ownExport)
        connect(m_export, &TaskExport::sigShowMessageInTray, this, &QContactProvider::sigShowMessageInTray);
}

QContactProvider::~QContactProvider() = default;

void QContactProvider::setStoreFunction(StoreFunction store)
{
    m_store = std::move(store);
}

QVariant QContactProvider::getValue(const QDomElement &root, const QString &key)
{
    const QDomElement e = root.firstChildElement(key);
    if (e.tagName().isEmpty()) {
        qDebug() << Q_FUNC_INFO << "Указанный key=" << key << " в представленном XML не найден";
        return {};
    }
    // Values are names and passport data: not for the log.
    return e.text();
}

QProvider::transactionInfo QContactProvider::makeRecord(const QDomElement &root, const QString &content)
{
    QProvider::transactionInfo r;
    r.command = content;
    r.provider = kProvider;
    r.operation = rawText(root, "trnReason");
    r.tr_id = static_cast<quint64>(static_cast<qint64>(getValue(root, QStringLiteral("trnReference")).toInt()));
    r.alter_control = rawText(root, "trnReference");
    const QString bCountry = rawText(root, "bCountry");
    const QString sCountry = rawText(root, "sCountry");
    r.country_from_to = QStringLiteral("%1 -> %2").arg(sCountry, bCountry);
    const QDate date = contactDate(rawText(root, "trnDate"));
    if (date.isValid())
        r.datetime = QDateTime(date, QTime(0, 0));
    const QString bLastName = rawText(root, "bLastName");
    const QString bName = rawText(root, "bName");
    const QString sLastName = rawText(root, "sLastName");
    const QString sName = rawText(root, "sName");
    r.fio_from_to = QStringLiteral("%1 %2 -> %3 %4").arg(sName, sLastName.left(1), bName, bLastName.left(1));
    r.summa = number(root, "trnClAmount");
    if (r.summa == 0)
        r.summa = number(root, "trnAmount");
    return r;
}

std::optional<QProvider::transactionInfo> QContactProvider::readRecord(const QByteArray &bytes, QString *why)
{
    const auto unusable = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // The text is parsed as decoded here: a windows-1251 declaration in the
    // file must not make the parser decode it a second time.
    const QString content = QTextCodec::codecForName("Windows-1251")->toUnicode(bytes);

    QDomDocument doc;
    if (!XmlGuard::withinDepth(content) || !doc.setContent(content))
        return unusable(QStringLiteral("Не правильный форма XML"));
    const QDomElement root = doc.documentElement();
    if (root.tagName() != kRoot)
        return unusable(QStringLiteral("Заголовок RESPONSE не найден"));
    return makeRecord(root, content);
}

QContactProvider::FileResult QContactProvider::parseTaskFile(const QString &path, QString *why)
{
    const auto unusable = [why](const QString &reason) {
        if (why)
            *why = reason;
        return FileResult::Unusable;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileResult::Unreadable;
    // A transfer file is a few kilobytes; a larger one is not read.
    const auto tooLarge = [&] {
        return unusable(QStringLiteral("file of %1 bytes, more than a transfer").arg(file.size()));
    };
    if (file.size() > kMaxFileSize)
        return tooLarge();
    const QByteArray bytes = file.read(kMaxFileSize + 1); // it may have grown meanwhile
    if (bytes.size() > kMaxFileSize)
        return tooLarge();
    file.close();
    QString reason;
    const std::optional<QProvider::transactionInfo> info = readRecord(bytes, &reason);
    if (!info)
        return unusable(reason);

    const QVariant record = QVariant::fromValue(*info);
    const int id = m_store ? m_store(record) : -1;
    if (id <= 0) {
        qCritical() << Q_FUNC_INFO << "Перевод не сохранён в журнале, файл оставлен до следующего просмотра" << path;
        return FileResult::Kept;
    }
    emit sigStoreNewTransaction(record);
    QFile::remove(path);
    return FileResult::Stored;
}

void QContactProvider::scan()
{
    qDebug() << Q_FUNC_INFO;
    QDir dir(m_settings->getPathXmlContact());
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files);
    QSet<QString> present;
    for (const QFileInfo &entry : entries) {
        present.insert(entry.fileName());
        takeFile(entry);
    }
    // Files gone are forgotten: one coming again under the name is new.
    for (auto it = m_unusable.begin(); it != m_unusable.end();)
        it = present.contains(it.key()) ? std::next(it) : m_unusable.erase(it);
    m_unreadable.intersect(present);
    emit finished();
}

void QContactProvider::takeFile(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    auto known = m_unusable.find(name);
    if (known != m_unusable.end() && known->size == entry.size() && known->modified == entry.lastModified()) {
        // Unchanged since it was found unusable: not read again.
        if (known->unchanged.elapsed() >= m_quietMs)
            setAside(entry, *known);
        return;
    }
    QString why;
    const FileResult result = parseTaskFile(entry.absoluteFilePath(), &why);
    if (result == FileResult::Unreadable) {
        // The client may hold it for a while; told once.
        if (!m_unreadable.contains(name))
            qCritical() << Q_FUNC_INFO << "Не могу открыть файл с заданием КОНТАКТ" << name;
        m_unreadable.insert(name);
        return;
    }
    m_unreadable.remove(name);
    if (result != FileResult::Unusable) {
        m_unusable.remove(name);
        return;
    }
    // New or changed since the last scan: it may still be being written.
    Unusable &file = m_unusable[name];
    file.size = entry.size();
    file.modified = entry.lastModified();
    file.unchanged.start();
    file.why = why;
}

void QContactProvider::setAside(const QFileInfo &entry, Unusable &file)
{
    const QString folderName = QStringLiteral("rejected");
    QDir folder(entry.absolutePath());
    folder.mkpath(folderName);
    folder.cd(folderName);
    // A name already there stays: the file takes a free one.
    QString target = folder.filePath(entry.fileName());
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = folder.filePath(QStringLiteral("%1-%2.%3").arg(entry.completeBaseName()).arg(n).arg(entry.suffix()));
    const bool moved = QFile::rename(entry.absoluteFilePath(), target);
    if (!file.told) {
        if (moved) {
            qCritical() << Q_FUNC_INFO << file.why << "- файл КОНТАКТ" << entry.fileName() << "перенесён в" << target;
            emit sigShowMessageInTray(kTrayTitle, tr("Файл КОНТАКТ %1 не разобран и перенесён в папку %2")
                                                      .arg(entry.fileName(), folder.absolutePath()));
        } else {
            qCritical() << Q_FUNC_INFO << file.why << "- файл КОНТАКТ" << entry.fileName()
                        << "не удалось перенести в" << target;
            emit sigShowMessageInTray(kTrayTitle,
                                      tr("Файл КОНТАКТ %1 не разобран и остался в папке %2")
                                          .arg(entry.fileName(), entry.absolutePath()));
        }
        file.told = true;
    }
    if (moved)
        m_unusable.remove(entry.fileName());
}

QContactProvider::Amounts QContactProvider::readAmounts(const QDomElement &root) const
{
    Amounts a;
    a.amount = number(root, "trnAmount");
    a.fees = number(root, "trnFeesClient");
    a.rate = number(root, "trnRate");
    a.currency = text(root, "trnCurrency");
    a.clCurrency = text(root, "trnClCurrency");
    a.rateText = text(root, "trnRate");
    a.printAgent = m_settings->printComissionOnFRContact;
    if (a.printAgent) {
        // Rouble transfers take comissionContactCUR: existing settings files rely on it.
        const double percent = a.currency.contains(QLatin1String("RUR")) ? m_settings->comissionContactCUR
                                                                         : m_settings->comissionContact;
        a.agent = percent * a.amount / 100;
    }
    a.total = a.amount + a.fees + a.agent;
    a.rateShown = !a.rateText.isEmpty() && QProvider::convStringSummToMDE(a.rateText) != 100;
    return a;
}

QList<QContactProvider::Entry> QContactProvider::bodyEntries(const QDomElement &root, const Amounts &a) const
{
    QList<Entry> e;
    auto add = [&e](const QString &label, const QString &value) { e.append({label, value, true}); };
    auto alone = [&e](const QString &label) { e.append({label, QString(), false}); };

    add(tr("Дата:"), tr(" %1").arg(contactDate(text(root, "trnDate")).toString(QStringLiteral("dd.MM.yyyy"))));
    add(tr("Сумма пополнения счета:"), tr(" %1 %2").arg(money(a.amount), a.currency));
    if (a.fees != 0)
        add(tr("Комиссия за перевод:"), tr(" %1 %2").arg(money(a.fees), a.currency));
    if (a.printAgent)
        add(tr("Комиссия агента:"), tr(" %1 %2").arg(money(a.agent), a.currency));
    alone(tr("ИТОГО: %1 %2").arg(money(a.total), a.currency));
    if (a.rateShown) {
        alone(tr("КУРС ВАЛЮТЫ ПЛАТЕЖА: %1%2").arg(a.rateText, a.clCurrency));
        alone(tr("ИТОГО: %1%2").arg(money(a.total * a.rate), a.clCurrency));
    }
    add(tr("ОПЕРАЦИЯ:"), tr(" %1").arg(text(root, "trnReason")));
    const QString pickupPoint = text(root, "trnPickupPointName");
    if (!pickupPoint.isEmpty())
        add(tr("ПЛАТЕЖ:"), tr(" %1").arg(pickupPoint));
    const QString info = text(root, "trnAdditionalInfo");
    if (!info.isEmpty())
        add(tr("НАЗНАЧЕНИЕ ПЛАТЕЖА:"), tr(" %1").arg(info));
    add(tr("ОТПРАВИТЕЛЬ:"),
        tr(" %1 %2 %3").arg(text(root, "sName"), text(root, "sLastName"), text(root, "sSurName")));
    const QString sendCountry = text(root, "trnSendPointCountry");
    if (!sendCountry.isEmpty())
        alone(tr("СТРАНА: %1").arg(sendCountry));
    add(tr("ПОЛУЧАТЕЛЬ:"),
        tr(" %1 %2 %3").arg(text(root, "bName"), text(root, "bLastName"), text(root, "bSurName")));
    const QString pickupCountry = text(root, "trnPickupPointCountry");
    if (!pickupCountry.isEmpty())
        add(tr("СТРАНА:"), tr(" %1").arg(pickupCountry));
    return e;
}

QString QContactProvider::saleTaskText(const QString &xml, bool isFiskal, bool isReturn, QString *refusal)
{
    QDomDocument doc;
    const QDomElement root = transferRoot(doc, xml, Q_FUNC_INFO);
    if (root.isNull())
        return {};
    m_settings->readSettings();
    const Amounts a = readAmounts(root);
    const QString reference = text(root, "trnReference");

    Kkm::Receipt r;
    r.source = Kkm::Source::Contact;
    r.width = Kkm::lineWidth(Kkm::Source::Contact, m_settings->wideType);
    r.taxGroup = m_settings->nalogNumContact;
    r.lines << tr("КАССОВЫЙ ЧЕК № %1").arg(reference);
    if (isReturn)
        r.lines << tr("ВОЗВРАТА ПРОДАЖИ");
    for (const Entry &e : bodyEntries(root, a)) {
        r.lines << e.label;
        if (e.hasValue)
            r.lines << e.value;
    }
    if (!reference.isEmpty()) {
        r.lines << QString() << tr("КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:") << tr(" %1").arg(reference)
                << tr("СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ") << QString();
    }
    r.lines << m_settings->ysloviaContact.split(QLatin1Char('\n'));

    // Fiscal amounts are registered in the rate's currency. One that cannot
    // be registered counts 0; a copy registers nothing and is made all the same.
    QString why;
    auto kopecks = [&a, &why](const QString &item, double value) {
        const QString amount = money(value * a.rate);
        Kkm::AmountError error;
        const std::optional<qint64> kop = QProvider::convStringSummToMDE(amount, &error);
        if (!kop && why.isEmpty())
            why = Kkm::amountRefusal(item, amount, error);
        return kop.value_or(0);
    };
    const qint64 amountK = kopecks(Kkm::itemTransfer, a.amount);
    r.items.append({Kkm::itemTransfer, amountK});
    const qint64 feesK = kopecks(Kkm::itemContactSystemCommission, a.fees);
    if (feesK != 0)
        r.items.append({Kkm::itemContactSystemCommission, feesK});
    if (a.printAgent)
        r.items.append({Kkm::itemAgentCommission, kopecks(Kkm::itemAgentCommission, a.agent)});
    if (!isFiskal)
        return Kkm::task(r, isFiskal, isReturn);

    // An amount or rate missing from the file, or written some other way,
    // reads as 0: the register would record a sale of nothing while the
    // customer paid.
    if (why.isEmpty() && amountK == 0) {
        qCritical() << Q_FUNC_INFO << "Сумма перевода или курс не прочитаны (trnAmount" << text(root, "trnAmount")
                    << ", trnRate" << a.rateText << "), фискальный чек не создан";
        why = QStringLiteral("сумма перевода или курс не прочитаны");
    } else {
        if (why.isEmpty())
            why = Kkm::itemsRefusal(r.items);
        if (!why.isEmpty())
            qCritical() << Q_FUNC_INFO << why << "- no fiscal task";
    }
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        return {};
    }
    return Kkm::task(r, isFiskal, isReturn);
}

QString QContactProvider::slipPage(const QString &xml, const QString &fMark, const QString &fNum)
{
    QDomDocument doc;
    const QDomElement root = transferRoot(doc, xml, Q_FUNC_INFO);
    if (root.isNull())
        return {};
    m_settings->readSettings();
    const Amounts a = readAmounts(root);
    const QString reference = text(root, "trnReference");

    // Contact pages have always had two spaces after the table tag.
    SlipPage page(QStringLiteral("  "));
    page.addTitle(tr("<b>КАССОВЫЙ ЧЕК № %1</b>").arg(reference.toHtmlEscaped()));
    // Entries carry transfer data, labels included ("СТРАНА: %1").
    for (const Entry &e : bodyEntries(root, a)) {
        QString content = e.label.toHtmlEscaped();
        if (e.hasValue) // on a line of its own under the label
            content += QLatin1Char('\n') + e.value.toHtmlEscaped();
        page.addRow(10, content);
    }
    qDebug() << Q_FUNC_INFO << "Rate Int=" << a.rateText.toInt();
    if (!reference.isEmpty()) {
        page.addRow(11, tr("<b>КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:</b>"), true);
        page.addRow(14, tr("<b>%1</b>").arg(reference.toHtmlEscaped()), true);
        page.addRow(11, tr("СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ"), true);
    }
    page.addTerms(m_settings->ysloviaContact);
    page.addFiscalBlock(*m_settings, fMark, fNum);
    return page.html();
}

TaskExport::Result QContactProvider::writeTask(const char *signature, const QString &xml, bool isFiskal,
                                               const QString &fName, const QString &task)
{
    qDebug() << signature << "файл" << fName;
    QDomDocument doc;
    doc.setContent(xml); // already checked by the caller
    const QString subfolder = m_export->contactSubfolder(isFiskal, rawText(doc.documentElement(), "CASHIER_LOGIN"));
    return m_export->writeTask(QLatin1String(signature), subfolder, fName, task.toUtf8());
}

TaskExport::Result QContactProvider::printSaleCheck(QString xml, bool isFiskal, bool isReturn, QString fName)
{
    TaskExport::Result refused;
    const QString task = saleTaskText(xml, isFiskal, isReturn, &refused.reason);
    if (task.isEmpty())
        return refused;
    return writeTask(Q_FUNC_INFO, xml, isFiskal, fName, task);
}

TaskExport::Result QContactProvider::printSlipSaleCheck(QString xml, QString fMark, QString fNum, QString fName)
{
    const QString page = slipPage(xml, fMark, fNum);
    if (page.isEmpty())
        return {};
    const QString task = Kkm::slipTaskLine(page);
    return writeTask(Q_FUNC_INFO, xml, false, fName, task);
}
