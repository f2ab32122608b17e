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
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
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
    // Eight ASCII digits, the usual form, are read directly: fromString()
    // builds a parser for every call. They give the same date.
    const auto ascii = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (value.size() == 8 && std::all_of(value.begin(), value.end(), ascii))
        return QDate(value.midRef(0, 4).toInt(), value.midRef(4, 2).toInt(), value.midRef(6, 2).toInt());
    static const QRegularExpression eightDigits(QStringLiteral("^\\d{8}$"));
    if (!eightDigits.match(value).hasMatch())
        return {};
    return QDate::fromString(value, QStringLiteral("yyyyMMdd"));
}

// The text of the root's first direct child element of each name: a record
// asks for a dozen of them. Gathered from a DOM, or in the one streaming
// pass that also checks the depth (readFields), so that a file picked up is
// parsed once.
class Children
{
public:
    Children() = default;
    explicit Children(const QDomElement &root)
    {
        for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            add(e.tagName(), e.text());
    }
    void add(const QString &name, const QString &text)
    {
        if (!m_first.contains(name))
            m_first.insert(name, text);
    }
    QVariant value(const char *key) const
    {
        const auto it = m_first.constFind(QLatin1String(key));
        if (it != m_first.constEnd())
            return *it;
        // Asked for every field of every file: no text is made when debug output is off.
        if (QLoggingCategory::defaultCategory()->isDebugEnabled())
            qDebug() << Q_FUNC_INFO << "Указанный key=" << key << " в представленном XML не найден";
        return {};
    }
    QString text(const char *key) const { return value(key).toString(); }

private:
    QHash<QString, QString> m_first;
};

// Whether text is XML white space only (the DOM parser drops such text).
bool blank(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
}

// What one streaming pass over a Contact document made of it.
enum class Pass {
    Read,      // the fields are read
    Refused,   // the depth check would not let it through
    NeedsTree, // let through, but a field's text held a line break the
               // reader changes ("\r\n" to "\n") and the DOM keeps: read it
               // from the tree
};

// What XmlGuard::check() and a DOM parse with Children would find, in one
// pass, without building the tree. The texts are the DOM's: a child's text
// is all the text below it, less the text runs between two pieces of markup
// that are white space only (the reader hands a run over in pieces, split
// at references, so a run is judged whole).
Pass readFields(const QString &xml, QString *rootName, Children *fields)
{
    QXmlStreamReader reader(xml);
    int level = 0;
    QString name;
    QString text;
    QString run;
    bool runHadReturn = false;
    bool needsTree = false;
    qint64 tokenStart = 0;
    const auto endRun = [&] {
        if (!blank(run)) {
            text += run;
            needsTree = needsTree || runHadReturn;
        }
        run.clear();
        runHadReturn = false;
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const qint64 tokenEnd = reader.characterOffset();
        const bool hadReturn = token == QXmlStreamReader::Characters && level >= 2
            && xml.midRef(int(tokenStart), int(tokenEnd - tokenStart)).contains(QLatin1Char('\r'));
        tokenStart = tokenEnd;
        if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
            if (level >= 2) {
                run += reader.text();
                runHadReturn = runHadReturn || hadReturn;
            }
            continue;
        }
        endRun();
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (++level > XmlGuard::maxDepth)
                return Pass::Refused;
            if (level == 1) {
                *rootName = reader.qualifiedName().toString();
            } else if (level == 2) {
                name = reader.qualifiedName().toString();
                text.clear();
            }
            break;
        case QXmlStreamReader::Characters: // a CDATA section, kept as it is
            if (level >= 2) {
                text += reader.text();
                needsTree = needsTree || hadReturn;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (level == 2)
                fields->add(name, text);
            --level;
            break;
        case QXmlStreamReader::EntityReference:
            // Left unresolved by the reader: what the DOM would make of it is
            // not known here, so the file is not taken on this reading.
            return Pass::Refused;
        default:
            break;
        }
    }
    if (reader.hasError() || rootName->isEmpty())
        return Pass::Refused;
    return needsTree ? Pass::NeedsTree : Pass::Read;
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

// The text with the usual declaration's encoding label blanked out (same
// length: positions stay), else as it is. The label names the codec the text
// was decoded with and changes nothing in a decoded text, but the depth
// check's reader looks a label's codec up by name, for every file: most of
// its time.
QString withoutUsualEncoding(const QString &content)
{
    static const QLatin1String head("<?xml version=\"1.0\" encoding=\"");
    static const QLatin1String label("windows-1251");
    const int at = head.size();
    if (!content.startsWith(head) || content.midRef(at, label.size()).compare(label, Qt::CaseInsensitive) != 0
        || content.midRef(at + label.size(), 1) != QLatin1String("\""))
        return content;
    const int from = QLatin1String("<?xml version=\"1.0\"").size();
    QString parsed = content;
    parsed.replace(from, at + label.size() + 1 - from, QString(at + label.size() + 1 - from, QLatin1Char(' ')));
    return parsed;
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
    m_changed.setSingleShot(true);
    m_changed.setInterval(0);
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    for (QTimer *timer : {&m_changed, &m_settle})
        connect(timer, &QTimer::timeout, this, [this] { takeFolder(false); });
}

QContactProvider::~QContactProvider() = default;

void QContactProvider::setStoreFunction(StoreFunction store)
{
    m_store = std::move(store);
}

void QContactProvider::setTransactionFunctions(std::function<bool()> begin, std::function<bool()> commit)
{
    m_begin = std::move(begin);
    m_commit = std::move(commit);
}

void QContactProvider::startWatching()
{
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, &m_changed, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::fileChanged, &m_changed, qOverload<>(&QTimer::start));
    // Files that came before the watch began.
    m_changed.start();
}

void QContactProvider::stopWatching()
{
    delete m_watcher;
    m_watcher = nullptr;
    m_unwatched.clear();
    m_changed.stop();
    m_settle.stop();
}

void QContactProvider::watchPath(const QString &path)
{
    // A folder removed and made again, or another folder in the settings,
    // is watched anew.
    if (!m_watcher || m_watcher->directories() == QStringList{path})
        return;
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    const bool watched = m_watcher->addPath(path);
    if (!watched && m_unwatched != path) // told once
        qWarning() << Q_FUNC_INFO << "Папка КОНТАКТ не отслеживается, файлы берутся при просмотре" << path;
    m_unwatched = watched ? QString() : path;
}

QVariant QContactProvider::getValue(const QDomElement &root, const QString &key)
{
    const QDomElement e = root.firstChildElement(key);
    if (e.tagName().isEmpty()) {
        // Asked for every field of every file: no text is made when debug output is off.
        if (QLoggingCategory::defaultCategory()->isDebugEnabled())
            qDebug() << Q_FUNC_INFO << "Указанный key=" << key << " в представленном XML не найден";
        return {};
    }
    // Values are names and passport data: not for the log.
    return e.text();
}

namespace {

QProvider::transactionInfo recordOf(const Children &fields, const QString &content)
{
    QProvider::transactionInfo r;
    r.command = content;
    r.provider = kProvider;
    r.operation = fields.text("trnReason");
    const QVariant reference = fields.value("trnReference");
    r.tr_id = static_cast<quint64>(static_cast<qint64>(reference.toInt()));
    r.alter_control = reference.toString();
    const QString bCountry = fields.text("bCountry");
    const QString sCountry = fields.text("sCountry");
    r.country_from_to = QStringLiteral("%1 -> %2").arg(sCountry, bCountry);
    const QDate date = contactDate(fields.text("trnDate"));
    if (date.isValid())
        r.datetime = QDateTime(date, QTime(0, 0));
    const QString bLastName = fields.text("bLastName");
    const QString bName = fields.text("bName");
    const QString sLastName = fields.text("sLastName");
    const QString sName = fields.text("sName");
    r.fio_from_to = QStringLiteral("%1 %2 -> %3 %4").arg(sName, sLastName.left(1), bName, bLastName.left(1));
    r.summa = fields.value("trnClAmount").toDouble();
    if (r.summa == 0)
        r.summa = fields.value("trnAmount").toDouble();
    return r;
}

} // namespace

QProvider::transactionInfo QContactProvider::makeRecord(const QDomElement &root, const QString &content)
{
    return recordOf(Children(root), content);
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
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    const QString content = codec->toUnicode(bytes);

    const QString parsed = withoutUsualEncoding(content);
    QString rootName;
    Children fields;
    const Pass pass = readFields(parsed, &rootName, &fields);
    if (pass == Pass::NeedsTree) {
        QDomDocument doc;
        if (!doc.setContent(parsed))
            return unusable(QStringLiteral("Не правильный форма XML"));
        const QDomElement root = doc.documentElement();
        rootName = root.tagName();
        fields = Children(root);
    }
    if (pass == Pass::Refused)
        return unusable(QStringLiteral("Не правильный форма XML"));
    if (rootName != kRoot)
        return unusable(QStringLiteral("Заголовок RESPONSE не найден"));
    return recordOf(fields, content);
}

QContactProvider::FileResult QContactProvider::parseTaskFile(const QString &path, QString *why)
{
    QVariant record;
    const FileResult result = storeFile(path, why, &record);
    if (result == FileResult::Stored) {
        emit sigStoreNewTransaction(record);
        QFile::remove(path);
    }
    return result;
}

QContactProvider::FileResult QContactProvider::storeFile(const QString &path, QString *why, QVariant *record)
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
    const qint64 size = file.size();
    if (size > kMaxFileSize)
        return tooLarge();
    // What it holds and one byte more, without a buffer of the largest size
    // for every file; grown meanwhile, the rest up to one byte over the cap.
    QByteArray bytes = file.read(size + 1);
    if (bytes.size() > size)
        bytes += file.read(kMaxFileSize + 1 - bytes.size());
    if (bytes.size() > kMaxFileSize)
        return tooLarge();
    file.close();
    QString reason;
    const std::optional<QProvider::transactionInfo> info = readRecord(bytes, &reason);
    if (!info)
        return unusable(reason);

    // A pass opens the journal's transaction before its first store.
    if (m_passing && m_transaction == Transaction::None && m_begin && m_store)
        m_transaction = m_begin() ? Transaction::Open : Transaction::Refused;
    *record = QVariant::fromValue(*info);
    const int id = m_store ? m_store(*record) : -1;
    if (id <= 0) {
        qCritical() << Q_FUNC_INFO << "Перевод не сохранён в журнале, файл оставлен до следующего просмотра" << path;
        return FileResult::Kept;
    }
    return FileResult::Stored;
}

void QContactProvider::scan()
{
    qDebug() << Q_FUNC_INFO;
    takeFolder(true);
    emit finished();
}

void QContactProvider::takeFolder(bool tell)
{
    if (m_passing) {
        // Not from within a pass: once it is over.
        m_changed.start();
        return;
    }
    const QString path = m_settings->getPathXmlContact();
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    watchPath(path);
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files);
    QSet<QString> present;
    bool unsettled = false;
    m_passing = true;
    for (const QFileInfo &entry : entries) {
        present.insert(entry.fileName());
        unsettled |= takeFile(entry, tell) == Left::Unsettled;
    }
    finishPass();
    m_passing = false;
    // Files gone are forgotten: one coming again under the name is new.
    for (auto it = m_unusable.begin(); it != m_unusable.end();)
        it = present.contains(it.key()) ? std::next(it) : m_unusable.erase(it);
    for (auto it = m_unreadable.begin(); it != m_unreadable.end();)
        it = present.contains(it.key()) ? std::next(it) : m_unreadable.erase(it);
    if (m_watcher) {
        watchFiles(dir);
        if (unsettled)
            m_settle.start();
    }
}

void QContactProvider::watchFiles(const QDir &dir)
{
    // The folder's watch does not tell of a file written on, only of files
    // coming and going: files not taken are watched themselves.
    QStringList wanted;
    for (auto it = m_unusable.cbegin(); it != m_unusable.cend(); ++it)
        wanted << dir.filePath(it.key());
    for (auto it = m_unreadable.cbegin(); it != m_unreadable.cend(); ++it)
        wanted << dir.filePath(it.key());
    const QStringList watched = m_watcher->files();
    QStringList gone;
    for (const QString &path : watched) {
        if (!wanted.contains(path))
            gone << path;
    }
    QStringList added;
    for (const QString &path : qAsConst(wanted)) {
        if (!watched.contains(path))
            added << path;
    }
    if (!gone.isEmpty())
        m_watcher->removePaths(gone);
    if (!added.isEmpty())
        m_watcher->addPaths(added); // one refused is looked at again by the passes that come
}

void QContactProvider::finishPass()
{
    const Transaction transaction = m_transaction;
    m_transaction = Transaction::None;
    QList<Taken> taken;
    taken.swap(m_taken);
    if (transaction == Transaction::Open && !m_commit()) {
        qCritical() << Q_FUNC_INFO << "Переводы не сохранены в журнале, файлы оставлены до следующего просмотра:"
                    << taken.size();
        return;
    }
    for (const Taken &t : qAsConst(taken)) {
        emit sigStoreNewTransaction(t.record);
        QFile::remove(t.path);
    }
}

QContactProvider::Left QContactProvider::takeFile(const QFileInfo &entry, bool tell)
{
    const QString name = entry.fileName();
    // As it is before it is read: a file written on while it is read differs
    // from this the next time it is looked at, and is read again.
    const qint64 size = entry.size();
    const QDateTime modified = entry.lastModified();
    auto known = m_unusable.find(name);
    if (known != m_unusable.end() && known->size == size && known->modified == modified) {
        // Unchanged since it was found unusable: not read again.
        if (known->unchanged.elapsed() >= m_quietMs)
            setAside(entry, *known);
        return Left::Settled;
    }
    QString why;
    QVariant record;
    const FileResult result = storeFile(entry.absoluteFilePath(), &why, &record);
    if (result == FileResult::Unreadable) {
        // The client may hold it while writing: looked at again while that
        // may be so; the scan tells of it, once.
        auto it = m_unreadable.find(name);
        if (it == m_unreadable.end()) {
            it = m_unreadable.insert(name, {});
            it->since.start();
        }
        if (tell && !it->told) {
            qCritical() << Q_FUNC_INFO << "Не могу открыть файл с заданием КОНТАКТ" << name;
            it->told = true;
        }
        return it->since.elapsed() < m_quietMs ? Left::Unsettled : Left::Settled;
    }
    m_unreadable.remove(name);
    if (result == FileResult::Stored)
        m_taken.append({entry.absoluteFilePath(), record});
    if (result != FileResult::Unusable) {
        m_unusable.remove(name);
        return Left::Settled;
    }
    // New or changed since the last look: it may still be being written.
    Unusable &file = m_unusable[name];
    file.size = size;
    file.modified = modified;
    file.unchanged.start();
    file.why = why;
    return Left::Unsettled;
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
