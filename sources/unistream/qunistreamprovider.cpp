/*
 * Turns completed transfers in the Unistream bank database (QIBASE driver, reached directly or
 * through an SSH tunnel) into journal records and register tasks. scan() opens the shared
 * connection, starts from setting startSlipNum (or 50 below the highest transfer number), reads
 * every qualifying transfer above that start less the look-back, builds each receipt with
 * taskFor() and hands the record to the installed store function. The print slots read one
 * transfer by number with readTransfer(), build its receipt (taskFor) or slip page
 * (generateSlipById) and write it through the task export. All of them share one connection, one
 * tunnel and the settings object, and a lost connection is reopened by the next caller.
 */
#include "sources/unistream/qunistreamprovider.h"

#include "core/connectionname.h"
#include "core/kkmcommands.h"
#include "core/slippage.h"
#include "core/xsettings.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

namespace {

// An amount as receipt text: "1065", "10.5", never an exponent. The
// driver's own text gives "1e+06" for a round million, which the kopeck
// conversion does not read as a number.
QString amountText(double value)
{
    // 'f' with FloatingPointShortest prints as many decimals as are needed to read the same double
    // back, and no more: 1000000.0 gives "1000000", 10.50 gives "10.5".
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Used only on the tunnel path and only when pathDB is blank; a direct server takes pathDB as it
// stands.
const QString kFallbackPathDB = QStringLiteral("C:\\ProgramData\\Unistream\\Bank\\Data\\usdb.gdb");

// These texts head the log lines and reach the export as the writer's name; scan() builds its
// receipts under kSaleSignature too.
const char *const kSaleSignature =
    "QProvider::transactionInfo QUnistreamProvider::generateSaleTaskById(quint64, QString, QString, bool)";
const char *const kReturnSignature =
    "QProvider::transactionInfo QUnistreamProvider::generateTaskReturnById(quint64, QString, QString, bool)";

// Maps the transfer type column to the operation text printed on receipts and slips; every type
// other than 0, 100 and 300 gets the services-payment text.
QString operationName(int transferType)
{
    switch (transferType) {
    case 0:
        return QStringLiteral("Стандартный денежный перевод между физическими лицами");
    case 100:
        return QStringLiteral("Пополнение банковского счета или электронного кошелька");
    case 300:
        return QStringLiteral("Универсальный банковский платеж");
    default:
        return QStringLiteral("Оплата услуг");
    }
}

// The transfer query of the resource, its columns from TRANSFER without a
// condition; empty when it cannot be read.
QString transferQuery()
{
    // Static local: the resource is read once per process, on first use, and the result is kept
    // even when empty, so a failed open is not retried and later queries start with their
    // condition alone.
    static const QString text = [] {
        QFile f(QStringLiteral(":/sql_request_1.sql"));
        if (!f.open(QIODevice::ReadOnly)) {
            qCritical() << "Файл-запроса №1 не смог быть открыт";
            return QString();
        }
        return QString::fromUtf8(f.readAll()).trimmed();
    }();
    return text;
}

// Day numbers count from 30.12.1899; a fraction is rounded to the nearest day.
QDateTime transferDate(double days)
{
    // The time part is dropped: 45000.6 rounds to 45001 whole days after the base date, at
    // midnight.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addDays(qRound64(days));
}

// All values in kopecks; totalK is the sum of the other three.
struct Amounts {
    qint64 amountK = 0;
    qint64 commissionK = 0;
    qint64 agentK = 0;
    qint64 totalK = 0;
    QString refusal; // why an amount cannot be registered; empty when all can
};

// Kopecks of a receipt; the agent's share only when it is charged on the
// register. An amount that cannot be registered counts 0 in the copy's lines.
Amounts receiptAmounts(const QString &amount, const QString &commission, bool chargeAgent, double percent)
{
    Amounts a;
    // Converts one text; only the first failing item's reason is kept, and a failed item counts 0
    // kopecks.
    const auto kopecks = [&a](const QString &item, const QString &text) {
        Kkm::AmountError error;
        const std::optional<qint64> kop = Kkm::convStringToKop(text, &error);
        if (!kop && a.refusal.isEmpty())
            a.refusal = Kkm::amountRefusal(item, text, error);
        return kop.value_or(0);
    };
    // Example: amount "1000", commission "30", percent 1.5, agent charged: 100000 + 3000, agent
    // text amountText(1000 * 1.5 / 100) = "15" gives 1500, total 104500.
    a.amountK = kopecks(Kkm::itemTransfer, amount);
    a.commissionK = kopecks(Kkm::itemSystemCommission, commission);
    // The agent share is taken from the already converted amount, so a refused amount also makes
    // it 0.
    if (chargeAgent)
        a.agentK = kopecks(Kkm::itemAgentCommission, amountText((a.amountK / 100.0) * percent / 100));
    a.totalK = a.amountK + a.commissionK + a.agentK;
    return a;
}

} // namespace

// One row of the transfer query, texts already cleaned.
struct QUnistreamProvider::Transfer {
    quint64 trId = 0;
    QString amountText;     // as the database gives it
    QString commissionText; // as the database gives it
    // Same column as amountText, kept as a double for the slip page's arithmetic.
    double amount = 0.0;
    double commission = 0.0;
    QString operation;
    QString currency;
    QString countryFrom;
    QString senderFirst, senderMiddle, senderLast;
    QString countryTo;
    QString receiverFirst, receiverMiddle, receiverLast;
    QString alterControlRaw; // as read, for the record
    // The cleaned text is printed on receipts and slips; the raw one goes into the record.
    QString alterControl;
    QDateTime date;
    QString comment;
};

// Delegates with a fresh XSettings and no exporter, so both are made here; ownsSettings set after
// delegation lets the destructor delete the settings.
QUnistreamProvider::QUnistreamProvider(QObject *parent)
    : QUnistreamProvider(new XSettings, nullptr, parent)
{
    ownsSettings = true;
}

// Without an exporter an own TaskExport is built on these settings and owned; with one, it is only
// borrowed.
QUnistreamProvider::QUnistreamProvider(XSettings *settings, TaskExport *exporter, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , ownsExport(!exporter)
    , ftp(exporter ? exporter : new TaskExport(settings))
{
    settings->readSettings();
    // Registers the type by that name so QFileInfo values can pass through queued connections.
    qRegisterMetaType<QFileInfo>("QFileInfo");
    QProvider::registerMetaType();
    // The export asks this object for cashier data; the destructor clears this before the export
    // can outlive it.
    ftp->setCashierLookup(this);
    connect(&tunnel, &XProcess::sigTunnelError, this, &QUnistreamProvider::sigErrorMessage);
    // Values that are not in the file: the tunnel takes them from here too.
    if (settings->isHeldInMemory())
        tunnel.setSettings(settings);
    // A shared export's notices reach the cashier through its owner.
    if (ownsExport)
        connect(ftp, &TaskExport::sigShowMessageInTray, this, &QUnistreamProvider::sigShowMessageInTray);
}

QUnistreamProvider::~QUnistreamProvider()
{
    // Order matters: db is reset to an empty handle before removeDatabase, since Qt expects no
    // handle to still refer to a connection being removed.
    tunnel.stop();
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
    ftp->setCashierLookup(nullptr);
    if (ownsExport)
        delete ftp;
    if (ownsSettings)
        delete settings;
}

// Called on every open attempt, so a failed connection never lingers under its name.
void QUnistreamProvider::newConnection()
{
    // A fresh name per attempt; the failed connection before it goes away.
    const QString old = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!old.isEmpty())
        QSqlDatabase::removeDatabase(old);
    // Unique in the process: the worker's threads and the settings dialog's
    // checks open connections at the same time.
    db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), freshConnectionName(QStringLiteral("MAIN")));
}

// Restarts the tunnel when it runs to another host, starts it when stopped, then blocks in a local
// event loop until sigLinkIsUp or m_tunnelWaitMs passes. Callers check isLinkUp() themselves
// afterwards; the local loop also delivers other queued events meanwhile.
void QUnistreamProvider::waitForTunnel(const QString &target)
{
    if (tunnel.isRunning() && tunnel.host() != target)
        tunnel.stop();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&tunnel, &XProcess::sigLinkIsUp, &loop, &QEventLoop::quit);
    if (!tunnel.isRunning()) {
        tunnel.setHost(target);
        tunnel.start();
    }
    // The link may already be up (a tunnel left running, or one that came up within start()); then
    // there is no wait, and a quit before exec() would not end the loop.
    if (tunnel.isLinkUp())
        return;
    timer.start(m_tunnelWaitMs);
    loop.exec();
}

// Settings are read again only when a connection has to be made; the by-number readers call this
// so they reconnect after a scan closed the handle.
void QUnistreamProvider::connectDB_Main()
{
    if (db.isOpen())
        return;
    settings->readSettings();
    openMainDB();
}

void QUnistreamProvider::openMainDB()
{
    if (db.isOpen())
        return;
    newConnection();

    const QString srv = settings->srvDB;
    QString dbName;
    if (srv.startsWith(QLatin1Char('@'))) {
        db.setHostName(QStringLiteral("127.0.0.1"));
        const QString target = srv.mid(1);
        qDebug() << "void QUnistreamProvider::connectDB_Main()" << "Use SSH server" << target;
        waitForTunnel(target);
        // Whatever listens on the port while our own client does not is not
        // the database: no login goes there.
        if (!tunnel.isLinkUp()) {
            qCritical() << "DB Main not open: the SSH tunnel is not up";
            m_lastError = QStringLiteral("SSH-туннель к %1 не установлен").arg(target);
            emit sigErrorMessage(QStringLiteral("Не могу подключиться к БД Unistream! Проверьте параметры подключения."));
            emit sigDbState(false, QStringLiteral("SSH-туннель через %1:%2 не поднят")
                                       .arg(settings->tunnelHost)
                                       .arg(settings->tunnelPort));
            return;
        }
        db.setPort(tunnel.currentLocalPort());
        dbName = settings->pathDB.trimmed().isEmpty() ? kFallbackPathDB : settings->pathDB;
    } else {
        db.setHostName(srv);
        db.setPort(XProcess::remotePort);
        dbName = settings->pathDB;
    }
    db.setDatabaseName(dbName);
    db.setUserName(settings->userDB);
    db.setPassword(settings->pswdDB);
    // Connection character set for the driver; every text read is then passed through
    // Kkm::cleanDbText.
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=Latin1"));
    if (db.open()) {
        m_lastError.clear();
        return;
    }
    m_lastError = db.lastError().text().trimmed();
    qCritical() << "DB Main not open:" << db.lastError().text();
    qCritical() << "DB Main path:" << dbName;
    emit sigErrorMessage(QStringLiteral("Не могу подключиться к БД Unistream! Проверьте параметры подключения."));
    emit sigDbState(false, db.lastError().text());
}

void QUnistreamProvider::scan()
{
    const char *const sig = "void QUnistreamProvider::scan()";
    // A scan waiting for the tunnel runs a local event loop, where the next
    // cycle's queued request could start a second scan inside the first.
    if (scanning) {
        qWarning() << sig << "already running";
        return;
    }
    // Resets scanning on every return below, early ones included.
    QScopedValueRollback<bool> guard(scanning, true);

    qDebug() << sig << "Start";
    // Once per scan: every transfer of it is made with the same settings.
    settings->readSettings();
    // openMainDB rather than connectDB_Main: the settings were read just above.
    openMainDB();
    if (!db.isOpen()) {
        // finished is emitted even when nothing could be read, so the caller's cycle always ends.
        emit finished();
        return;
    }

    // A negative setting counts as 0. With 0, the start is 50 below the highest number: a highest
    // of 1200 gives 1150, so transfers from 1151 on are taken; 50 or less gives 0, all of them.
    const quint64 saved = quint64(qMax(settings->startSlipNum, 0));
    quint64 start = saved;
    if (start == 0) {
        const quint64 maxId = getMaxIdFromMainDB(settings->userId);
        start = maxId > 50 ? maxId - 50 : 0;
    }
    const int userId = settings->userId;
    QString filter;
    // Without a cashier id the scan takes every cashier's transfers and names no cashier.
    if (userId > 0) {
        filter = QStringLiteral(" AND USER_ID=%1 ").arg(userId);
        emit sigCashierName(getKassirName(userId));
    }

    // One read transaction and one statement for the whole scan: the
    // transfers with their columns, ascending. A transfer can reach status
    // 40/50 after a higher number has: the scan also looks back below start
    // for ones the journal lacks.
    const bool inTransaction = db.transaction();
    // The look-back works only with m_known, which gives the journal's numbers in a range.
    // Example: start 1150, lookBack 100 gives lowest 1050; numbers 1051 to 1150 are taken only
    // when the journal lacks them.
    const quint64 lookBack = m_known ? quint64(qMax(settings->lookBack, 0)) : 0;
    const quint64 lowest = start > lookBack ? start - lookBack : 0;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const bool listed = q.exec(transferQuery()
                               + QStringLiteral(" WHERE transfer_id>%1 AND (transfer_status=40 OR transfer_status=50) "
                                                "%2 ORDER BY transfer_id")
                                     .arg(lowest)
                                     .arg(filter));
    QString lost; // why the connection was given up, if it was
    if (!listed) {
        qCritical() << sig << q.lastError().text();
        lost = q.lastError().text();
        // With listed false the loop below does not run and the scan reports the lost connection.
        db.close(); // a lost server leaves the handle open; reconnect next time
    }

    bool knownRead = false;
    QSet<quint64> known;
    quint64 highest = 0; // the highest number stored
    bool refused = false;
    int count = 0;
    quint64 lastRead = lowest;
    Transfer t;
    while (listed && q.next()) {
        const quint64 id = q.value(0).toULongLong();
        lastRead = id;
        if (id <= start) {
            // The journal is asked once, for the whole look-back range.
            if (!knownRead) {
                // Asked lazily, only when a row at or below start appears, and at most once per
                // scan.
                known = m_known(lowest + 1, start);
                knownRead = true;
            }
            if (known.contains(id))
                continue;
            qWarning() << sig << "transfer" << id << "completed after a later one, taken now";
        }
        // t is reused for every row; readRow overwrites each of its fields.
        readRow(q, t);
        qDebug() << kSaleSignature << "Start";
        QString refusal;
        // Fiscal sale with empty fiscal mark and number: the refusal check runs here, before the
        // record is stored.
        QProvider::transactionInfo rec = taskFor(kSaleSignature, t, QString(), QString(), true, false, &refusal);
        // A transfer the register must not take is journaled with its copy's
        // text: copies and slips can be printed, and asking for the fiscal
        // receipt tells the cashier why there is none.
        if (!refusal.isEmpty()) {
            qDebug() << kSaleSignature << "Start";
            rec = taskFor(kSaleSignature, t, QString(), QString(), false, false);
        }
        const QVariant record = QVariant::fromValue(rec);
        // Without a store function the record is only emitted, and highest stays 0, so
        // startSlipNum never moves.
        if (m_store) {
            // A refused store stops the scan at that transfer; it and all later ones are read
            // again next time, since startSlipNum stays below them.
            if (m_store(record) <= 0) {
                qCritical() << sig << "transfer" << id << "not stored in the journal - stopping until the next scan";
                refused = true;
                break;
            }
            highest = qMax(highest, id);
        }
        emit sigStoreNewTransaction(record);
        // sigNewTransaction every ten records and once more at the end of the scan.
        if (++count % 10 == 0)
            emit sigNewTransaction();
    }
    // next() returns false both at the end and on a read error; only a valid lastError tells them
    // apart. After a refused store this check is skipped.
    const QSqlError readError = q.lastError();
    q.finish();
    if (listed && !refused && readError.isValid()) {
        // The rows not read are not handed on: startSlipNum stays below
        // them and the next scan takes them up.
        qCritical() << sig << "no record for the transfers after" << lastRead << "- stopping until the next scan:"
                    << readError.text();
        lost = readError.text();
        db.close();
    }

    // Once per scan, and only forward: a transfer taken by the look-back is below it.
    if (highest > saved)
        settings->setStartSlipNum(int(highest));
    // Committed only when a transaction was opened and the connection was not given up above.
    if (inTransaction && db.isOpen() && !db.commit()) {
        qCritical() << sig << db.lastError().text();
        lost = db.lastError().text();
        db.close();
    }
    // An empty reason reports the connection as fine.
    emit sigDbState(lost.isEmpty(), lost);
    emit sigNewTransaction();
    qDebug() << sig << "End";
    emit finished();
}

// id -1 means the settings' cashier; an id of 0 or less (after that) counts every cashier. Every
// failure gives 0, which scan reads as "start from 0".
quint64 QUnistreamProvider::getMaxIdFromMainDB(int id)
{
    qDebug() << "quint64 QUnistreamProvider::getMaxIdFromMainDB(int)" << "ID=" << id;
    connectDB_Main();
    if (!db.isOpen())
        return 0;
    if (id == -1) {
        settings->readSettings();
        id = settings->userId;
    }
    const QString filter = id > 0 ? QStringLiteral(" WHERE USER_ID=%1 ").arg(id) : QString();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select max(transfer_id) from transfer %1").arg(filter))) {
        qDebug() << "Ошибка получения MAX(ИД)" << q.lastError().text();
        return 0;
    }
    if (!q.next())
        return 0;
    const quint64 maxId = q.value(0).toULongLong();
    qDebug() << "transactions.MAX(ID)=" << maxId;
    return maxId;
}

QString QUnistreamProvider::getKassirName(int userId)
{
    // Id 0 means every cashier and needs no query.
    if (userId == 0)
        return QStringLiteral("Любой кассир");
    const QString dbError = QStringLiteral("Ошибка БД");
    connectDB_Main();
    // The open failure was already recorded in m_lastError by openMainDB.
    if (!db.isOpen())
        return dbError;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT USER_NAME FROM USERS WHERE USER_ID=%1").arg(userId))) {
        qWarning() << "Error execute query. Error text=" << q.lastError().text();
        m_lastError = q.lastError().text().trimmed();
        return dbError;
    }
    if (!q.next()) {
        m_lastError = QStringLiteral("нет кассира с ИД %1").arg(userId);
        return dbError;
    }
    return Kkm::cleanDbText(q.value(0).toString());
}

QString QUnistreamProvider::getKassirInfo(int id)
{
    // Shown as rich text: the name from the bank database must stay text.
    return QStringLiteral("ID кассира: %1<br />Имя кассира: %2<br />Последняя транзакция №: %3")
        .arg(id)
        .arg(getKassirName(id).toHtmlEscaped())
        .arg(getMaxIdFromMainDB(id));
}

// 0 when the connection or query fails or no such transfer exists.
int QUnistreamProvider::cashierIdForTransfer(quint64 trId)
{
    settings->readSettings();
    connectDB_Main();
    if (!db.isOpen())
        return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select user_id from transfer where transfer_id=%1").arg(trId))) {
        qCritical() << "Ошибка получения ИД кассира для записи" << trId;
        qCritical() << q.lastError().text();
        return 0;
    }
    if (!q.next())
        return 0;
    const int id = q.value(0).toInt();
    qDebug() << "ID=" << trId << " user_id" << id;
    return id;
}

// False on no connection, a failed query or no row with that number; t is then left as it was. The
// signature is only for the log.
bool QUnistreamProvider::readTransfer(const char *signature, quint64 tr_id, Transfer &t)
{
    // Every caller may come first after a lost connection, the print slots included.
    connectDB_Main();
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(transferQuery() + QStringLiteral(" where transfer_id=%1").arg(tr_id))) {
        qDebug() << q.lastError().text();
        return false;
    }
    if (!q.next()) {
        qDebug() << signature << "End";
        return false;
    }
    readRow(q, t);
    return true;
}

// Column positions follow the resource query: 0 number, 1 amount, 2 commission, 3 type, 5 to 13
// texts, 14 control number, 15 date, 17 comment; columns 4 and 16 are not read.
void QUnistreamProvider::readRow(const QSqlQuery &q, Transfer &t)
{
    const auto text = [&q](int col) { return Kkm::cleanDbText(q.value(col).toString()); };
    t.trId = q.value(0).toULongLong();
    t.amountText = amountText(q.value(1).toDouble());
    t.commissionText = amountText(q.value(2).toDouble());
    t.amount = q.value(1).toDouble();
    t.commission = q.value(2).toDouble();
    t.operation = operationName(q.value(3).toInt());
    t.currency = text(5);
    t.countryFrom = text(6);
    t.senderFirst = text(7);
    t.senderMiddle = text(8);
    t.senderLast = text(9);
    t.countryTo = text(10);
    t.receiverFirst = text(11);
    t.receiverMiddle = text(12);
    t.receiverLast = text(13);
    t.alterControlRaw = q.value(14).toString();
    t.alterControl = text(14);
    t.date = transferDate(q.value(15).toDouble());
    t.comment = text(17);
}

// Names shrink to "Last F M" (first letters of first and middle name); a return's line leaves out
// the countries.
void QUnistreamProvider::fillRecord(const Transfer &t, bool isReturn, QProvider::transactionInfo &rec)
{
    rec.tr_id = t.trId;
    const QString from = QStringLiteral("%1 %2 %3")
                             .arg(t.senderLast, t.senderFirst.left(1), t.senderMiddle.left(1));
    const QString to = QStringLiteral("%1 %2 %3")
                           .arg(t.receiverLast, t.receiverFirst.left(1), t.receiverMiddle.left(1));
    rec.fio_from_to = isReturn ? QStringLiteral("%1 -> %2").arg(from, to)
                               : QStringLiteral("%1 (%2) -> %3 (%4)").arg(from, t.countryFrom, to, t.countryTo);
    rec.alter_control = t.alterControlRaw;
    rec.datetime = t.date;
    rec.provider = QStringLiteral("Unistream");
    rec.operation = t.operation;
}

// Settings are read on every call; an unreadable transfer gives an empty record, whose empty
// command writeReceipt treats as no data.
QProvider::transactionInfo QUnistreamProvider::generateTask(const char *signature, quint64 tr_id,
                                                            const QString &fMark, const QString &fNum,
                                                            bool isFiskal, bool isReturn, QString *refusal)
{
    qDebug() << signature << "Start";
    settings->readSettings();
    Transfer t;
    if (!readTransfer(signature, tr_id, t))
        return QProvider::transactionInfo();
    return taskFor(signature, t, fMark, fNum, isFiskal, isReturn, refusal);
}

// Builds the receipt lines and items from one transfer. A fiscal receipt is refused, with an empty
// record and the reason in refusal, when an amount failed to convert or Kkm::itemsRefusal rejects
// the items; a non-fiscal one is always built, failed amounts counting 0. summa is the total in
// roubles.
QProvider::transactionInfo QUnistreamProvider::taskFor(const char *signature, const Transfer &t,
                                                       const QString &fMark, const QString &fNum, bool isFiskal,
                                                       bool isReturn, QString *refusal)
{
    const int width = Kkm::lineWidth(Kkm::Source::Unistream, settings->wideType);
    QProvider::transactionInfo rec;

    const bool chargeAgent = settings->printComissionOnFR;
    const Amounts a = receiptAmounts(t.amountText, t.commissionText, chargeAgent, settings->comission);
    const QString &cur = t.currency;

    Kkm::Receipt r;
    r.source = Kkm::Source::Unistream;
    r.width = width;
    r.taxGroup = settings->nalogNum;
    r.lines << (isReturn ? QStringLiteral("КАССОВЫЙ ЧЕК ВОЗВРАТА № %1") : QStringLiteral("КАССОВЫЙ ЧЕК № %1"))
                   .arg(t.trId)
            << QStringLiteral("Дата перевода:")
            << QStringLiteral(" %1").arg(t.date.toString(QStringLiteral("dd.MM.yyyy")))
            << QStringLiteral("Сумма денежного перевода:")
            << QStringLiteral(" %1%2").arg(t.amountText, cur)
            << QStringLiteral("Комиссия за перевод:")
            << QStringLiteral(" %1 %2").arg(t.commissionText, cur)
            << QStringLiteral("Комиссия агента:")
            << QStringLiteral(" %1 %2").arg(Kkm::receiptAmount(a.agentK / 100.0), cur)
            << QStringLiteral("ИТОГО: %1 %2").arg(Kkm::receiptAmount(a.totalK / 100.0), cur)
            << QStringLiteral("ОПЕРАЦИЯ:")
            << QStringLiteral(" %1").arg(t.operation);
    if (!t.comment.isEmpty())
        r.lines << QStringLiteral("ОСНОВАНИЕ:") << QStringLiteral(" %1").arg(t.comment);
    r.lines << QStringLiteral("СТРАНА: %1").arg(t.countryFrom)
            << QStringLiteral("Отправитель:")
            << QStringLiteral(" %1 %2 %3").arg(t.senderLast, t.senderFirst, t.senderMiddle)
            << QStringLiteral("Получатель:")
            << QStringLiteral(" %1 %2 %3").arg(t.receiverLast, t.receiverFirst, t.receiverMiddle)
            << QStringLiteral("РЕГИОН ПОЛУЧЕНИЯ:")
            << QStringLiteral(" %1").arg(t.countryTo)
            << QStringLiteral("КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:")
            << QStringLiteral(" %1").arg(t.alterControl)
            << QStringLiteral("СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ")
            << QString()
            << settings->yslovia.split(QLatin1Char('\n'));

    // The agent item goes to the register only when charged there; the receipt's agent line always
    // shows, 0 when not charged.
    r.items << Kkm::Item{Kkm::itemTransfer, a.amountK} << Kkm::Item{Kkm::itemSystemCommission, a.commissionK};
    if (chargeAgent)
        r.items << Kkm::Item{Kkm::itemAgentCommission, a.agentK};
    // scan() passes empty fiscal mark and number; the print slots pass the ones they got.
    r.fiscal = Kkm::FiscalData{fNum,           fMark,           settings->SNO, settings->Kassir,
                               settings->INN,  settings->SNKKT, settings->FNS, settings->Address};
    qDebug() << signature << Kkm::pmBlock(r.lines, width);

    if (isFiskal) {
        const QString why = a.refusal.isEmpty() ? Kkm::itemsRefusal(r.items) : a.refusal;
        if (!why.isEmpty()) {
            qCritical() << signature << "transfer" << t.trId << why << "- no fiscal task";
            if (refusal)
                *refusal = why;
            return rec;
        }
    }

    rec.command = Kkm::task(r, isFiskal, isReturn);
    rec.summa = a.totalK / 100.0;
    fillRecord(t, isReturn, rec);
    qDebug() << signature << "End";
    return rec;
}

QProvider::transactionInfo QUnistreamProvider::generateSaleTaskById(quint64 tr_id, QString fMark,
                                                                    QString fNum, bool isFiskal)
{
    return generateTask(kSaleSignature, tr_id, fMark, fNum, isFiskal, false);
}

QProvider::transactionInfo QUnistreamProvider::generateTaskReturnById(quint64 tr_id, QString fMark,
                                                                      QString fNum, bool isFiskal)
{
    return generateTask(kReturnSignature, tr_id, fMark, fNum, isFiskal, true);
}

QProvider::transactionInfo QUnistreamProvider::generateSlipById(quint64 tr_id, QString fMark, QString fNum)
{
    settings->readSettings();
    // found decides below whether the record gets its amount and transfer fields.
    Transfer t; // an unreadable transfer still gives a page, with empty values
    const bool found =
        readTransfer("QProvider::transactionInfo QUnistreamProvider::generateSlipById(quint64, QString, QString)",
                     tr_id, t);

    // Computed in doubles straight from the database values, with the percentage applied whatever
    // printComissionOnFR says: 1000 at 1.5 % gives 15, total 1000 + commission + 15.
    const double agent = t.amount * settings->comission / 100;
    const double total = t.amount + t.commission + agent;
    // Transfer texts are text on the page, not markup.
    const QString cur = t.currency.toHtmlEscaped();

    SlipPage page;
    page.addTitle(QStringLiteral("<b>КАССОВЫЙ ЧЕК №%1</b>").arg(found ? QString::number(t.trId) : QString()));
    page.addRow(10, QStringLiteral("<b>Дата перевода:</b>"));
    page.addRow(10, QStringLiteral(" %1").arg(t.date.toString(QStringLiteral("dd.MM.yyyy"))));
    page.addRow(10, QStringLiteral("<b>Сумма перевода:</b>"));
    page.addRow(10, QStringLiteral(" %1%2").arg(t.amountText.toHtmlEscaped(), cur));
    page.addRow(10, QStringLiteral("<b>Комиссия системы:</b>"));
    page.addRow(10, QStringLiteral(" %1 %2").arg(t.commissionText.toHtmlEscaped(), cur));
    page.addRow(10, QStringLiteral("<b>Комиссия агента:</b>"));
    page.addRow(10, QStringLiteral(" %1 %2").arg(Kkm::receiptAmount(agent), cur));
    page.addRow(12, QStringLiteral("<b>ИТОГО:</b> %1 %2").arg(Kkm::receiptAmount(total), cur));
    page.addRow(10, QStringLiteral("<b>ОПЕРАЦИЯ:</b>"));
    page.addRow(10, t.operation.toHtmlEscaped());
    if (!t.comment.isEmpty()) {
        page.addRow(10, QStringLiteral("<b>ОСНОВАНИЕ:</b>"));
        page.addRow(10, t.comment.toHtmlEscaped());
    }
    page.addRow(10, QStringLiteral("<b>СТРАНА:</b> %1").arg(t.countryFrom.toHtmlEscaped()));
    page.addRow(10, QStringLiteral("<b>ОТПРАВИТЕЛЬ:</b>"));
    page.addRow(10, QStringLiteral(" %1 %2 %3")
                        .arg(t.senderLast.toHtmlEscaped(), t.senderFirst.toHtmlEscaped(),
                             t.senderMiddle.toHtmlEscaped()));
    page.addRow(10, QStringLiteral("<b>ПОЛУЧАТЕЛЬ:</b>"));
    page.addRow(10, QStringLiteral(" %1 %2 %3")
                        .arg(t.receiverLast.toHtmlEscaped(), t.receiverFirst.toHtmlEscaped(),
                             t.receiverMiddle.toHtmlEscaped()));
    page.addRow(10, QStringLiteral("<b>РЕГИОН ПОЛУЧЕНИЯ:</b>"));
    page.addRow(10, QStringLiteral(" %1</font>").arg(t.countryTo.toHtmlEscaped()));
    page.addRow(11, QStringLiteral("<b>КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:</b>"), true);
    page.addRow(14, QStringLiteral("<b> %1</b>").arg(t.alterControl.toHtmlEscaped()), true);
    page.addRow(8, QStringLiteral("СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ"), true);
    page.addTerms(settings->yslovia);
    page.addFiscalBlock(*settings, fMark, fNum);

    QProvider::transactionInfo rec;
    rec.command = page.html();
    // The record's summa uses the kopeck rules of receiptAmounts, the same as the receipt's total.
    if (found) {
        rec.summa = receiptAmounts(t.amountText, t.commissionText, settings->printComissionOnFR,
                                   settings->comission).totalK / 100.0;
        fillRecord(t, false, rec);
    }
    return rec;
}

TaskExport::Result QUnistreamProvider::writeTask(const char *signature, quint64 tr_id, bool isFiskal,
                                                 const QString &fName, const QByteArray &bytes)
{
    // The export picks the subfolder from the fiscal flag and the transfer number.
    return ftp->writeTask(QLatin1String(signature), ftp->unistreamSubfolder(isFiskal, tr_id), fName, bytes);
}

TaskExport::Result QUnistreamProvider::writeReceipt(const char *signature, quint64 tr_id, bool isFiskal,
                                                    const QString &fName, const QProvider::transactionInfo &rec,
                                                    const QString &refusal)
{
    // An empty task would be announced and recorded as a printed receipt
    // while the register prints nothing.
    if (rec.command.isEmpty()) {
        // A default result carrying the refusal; an empty refusal means the transfer could not be
        // read, logged here, while a refusal was logged by taskFor.
        TaskExport::Result refused;
        refused.reason = refusal;
        if (refusal.isEmpty())
            qCritical() << signature << "Нет данных перевода" << tr_id << ", задание не записано";
        return refused;
    }
    return writeTask(signature, tr_id, isFiskal, fName, rec.command.toUtf8());
}

TaskExport::Result QUnistreamProvider::printSaleCheck(qulonglong tr_id, bool isFiskal, bool isReturn,
                                                      QString fMark, QString fNum, QString fName)
{
    Q_UNUSED(isReturn)
    QString refusal;
    // Always a sale task; returns are built by printReturnSaleCheck.
    const QProvider::transactionInfo rec = generateTask(kSaleSignature, tr_id, fMark, fNum, isFiskal, false, &refusal);
    return writeReceipt("void QUnistreamProvider::printSaleCheck(quint64, bool, bool, QString, QString, QString)",
                        tr_id, isFiskal, fName, rec, refusal);
}

TaskExport::Result QUnistreamProvider::printReturnSaleCheck(qulonglong tr_id, bool isFiskal, QString fMark,
                                                            QString fNum, QString fName)
{
    QString refusal;
    const QProvider::transactionInfo rec = generateTask(kReturnSignature, tr_id, fMark, fNum, isFiskal, true, &refusal);
    return writeReceipt("void QUnistreamProvider::printReturnSaleCheck(quint64, bool, QString, QString, QString)",
                        tr_id, isFiskal, fName, rec, refusal);
}

TaskExport::Result QUnistreamProvider::printSlipSaleCheck(qulonglong tr_id, QString fMark, QString fNum,
                                                          QString fName)
{
    const char *const signature = "void QUnistreamProvider::printSlipSaleCheck(quint64, QString, QString, QString)";
    // A slip is never refused: even an unreadable transfer gives a page, written as a non-fiscal
    // task through Kkm::slipTaskLine.
    const QProvider::transactionInfo slip = generateSlipById(tr_id, fMark, fNum);
    qDebug() << signature;
    return writeTask(signature, tr_id, false, fName, Kkm::slipTaskLine(slip.command).toUtf8());
}

// Only the tunnel is stopped; the database connection stays as it is.
void QUnistreamProvider::stope()
{
    qDebug() << "void QUnistreamProvider::stope()";
    tunnel.stop();
}
