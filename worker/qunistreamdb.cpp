#include "worker/qunistreamdb.h"

#include "core/answerfile.h"
#include "delivery/taskexport.h"
#include "journal/localjournal.h"
#include "delivery/qdownloadmanagerftp.h"
#include "sources/contact/qcontactprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "core/xsettings.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

namespace {

const QString kTrayTitle = QStringLiteral("Уведомление");

// Waits in a local event loop of the calling thread, so queued events are
// delivered meanwhile. After QThread::quit() it returns at once.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Settings, journal connection and FTP manager of one thread; made and used on
// that thread only.
struct QUnistreamDB::ThreadTools {
    XSettings settings;
    LocalJournal journal;
    QDownloadManagerFTP ftp; // follows the settings
    TaskExport exporter{&ftp};
};

QUnistreamDB::QUnistreamDB(QObject *parent)
    : QUnistreamDB(Waits(), parent)
{
}

QUnistreamDB::QUnistreamDB(const Waits &waits, QObject *parent)
    : QThread(parent)
    , waits(waits)
{
    mainTools = makeTools();
    QProvider::registerMetaType();
    qRegisterMetaType<QFileInfo>("QFileInfo");

    unistream = std::make_unique<QUnistreamProvider>();
    connect(unistream.get(), &QUnistreamProvider::sigErrorMessage, this, &QUnistreamDB::sigErrorMessage);
    // The scan must stop at a transfer that could not be stored, or the next
    // one would move startSlipNum past it: it stores through a function that
    // reports the outcome (sigStoreNewTransaction is only a notice).
    unistream->setStoreFunction([this](const QVariant &record) { return storeTransaction(record); });
    connect(unistream.get(), &QUnistreamProvider::sigNewTransaction, this, &QUnistreamDB::sigNewTransaction);
    connect(unistream.get(), &QUnistreamProvider::sigCashierName, this, &QUnistreamDB::sigCashierName);
    connect(unistream.get(), &QUnistreamProvider::sigShowMessageInTray, this,
            &QUnistreamDB::sigShowMessageInTray);

    // The Contact scan deletes a file only once its row is stored, so it
    // stores through this function (on the worker thread, with that thread's
    // journal) instead of through sigStoreNewTransaction, which is a notice.
    contact = std::make_unique<QContactProvider>();
    contact->setStoreFunction([this](const QVariant &record) { return storeTransaction(record); });
    connect(contact.get(), &QContactProvider::sigErrorMessage, this, &QUnistreamDB::sigErrorMessage);
    connect(contact.get(), &QContactProvider::sigShowMessageInTray, this, &QUnistreamDB::sigShowMessageInTray);
}

QUnistreamDB::~QUnistreamDB()
{
    stope();
    quit();
    // A cycle ends within its sleep and one FTP operation; a thread stuck
    // beyond that is ended the hard way.
    if (!wait(60000)) {
        terminate();
        wait();
    }
    contact.reset();
    unistream.reset();
    mainTools.reset();
}

std::unique_ptr<QUnistreamDB::ThreadTools> QUnistreamDB::makeTools()
{
    auto t = std::make_unique<ThreadTools>();
    // Signals of the loop's objects reach the main thread queued.
    connect(&t->journal, &LocalJournal::sigErrorMessage, this, &QUnistreamDB::sigErrorMessage);
    connect(&t->journal, &LocalJournal::sigNewTransaction, this, &QUnistreamDB::sigNewTransaction);
    connect(&t->journal, &LocalJournal::sigDataForNonFiskalCheckCompleted, this,
            &QUnistreamDB::sigDataForNonFiskalCheckCompleted);
    connect(&t->exporter, &TaskExport::sigShowMessageInTray, this, &QUnistreamDB::sigShowMessageInTray);
    // A failed opening in the journal's constructor was told to nobody: try
    // again now that its message reaches the window.
    if (!t->journal.isOpen())
        t->journal.openLocalDB();
    return t;
}

QUnistreamDB::ThreadTools &QUnistreamDB::tools()
{
    // Only the worker thread itself reads loopTools.
    if (QThread::currentThread() == this && loopTools)
        return *loopTools;
    return *mainTools;
}

// ---------------------------------------------------------------- journal

void QUnistreamDB::slotClearDB()
{
    tools().journal.clearDB();
}

void QUnistreamDB::slotMarkCheckAsPrinted(int id, bool isPrinted)
{
    ThreadTools &t = tools();
    t.settings.readSettings();
    t.journal.markCheckAsPrinted(id, isPrinted);
}

QString QUnistreamDB::getFiskalMark(int id)
{
    return tools().journal.getFiskalMark(id);
}

QString QUnistreamDB::getFiskalDocId(int id)
{
    return tools().journal.getFiskalDocId(id);
}

QString QUnistreamDB::getCommandById(int id)
{
    return tools().journal.getCommandById(id);
}

bool QUnistreamDB::getPrintRow(int id, LocalJournal::PrintRow *row)
{
    return tools().journal.getPrintRow(id, row);
}

int QUnistreamDB::getCountTransactions()
{
    ThreadTools &t = tools();
    t.settings.readSettings();
    return t.journal.getCountTransactions();
}

void QUnistreamDB::slotStoreTransactionOnDB(QVariant data)
{
    storeTransaction(data);
}

int QUnistreamDB::storeTransaction(const QVariant &data)
{
    const char sig[] = "void QUnistreamDB::slotStoreTransactionOnDB(QVariant)";
    qDebug() << sig;
    const QProvider::transactionInfo info = data.value<QProvider::transactionInfo>();
    ThreadTools &t = tools();
    const bool unistreamRow = info.provider == QLatin1String("Unistream");
    // A transfer seen again must not become a second row and a second
    // receipt: a Contact file whose deletion failed (on Windows the client
    // may still hold it) is read again, and a startSlipNum that could not be
    // saved makes the Unistream scan return to the same numbers. Unistream
    // numbers are unique; a Contact number is only with the same file text.
    const int existing =
        t.journal.findTransaction(info.provider, info.tr_id, unistreamRow ? QString() : info.command);
    const int id = existing > 0 ? existing : t.journal.storeTransaction(info);
    if (id < 0)
        return -1;

    if (unistreamRow) {
        qDebug() << "сохраняю ИД транзакции";
        t.settings.readSettings();
        t.settings.setStartSlipNum(int(info.tr_id));
    }
    if (existing > 0) {
        qWarning() << sig << "перевод" << info.provider << info.tr_id << "уже в журнале, запись" << existing;
        return existing;
    }
    qDebug() << sig << "Last InsertID=" << id;
    qDebug() << sig << "Emit sigNewTransactionPrint";
    // A timer, not a nested event loop: a burst of stored rows would otherwise
    // nest one loop per row. The timer runs on this object's thread.
    QTimer::singleShot(waits.newTransactionPrintMs, this, [this, id] { emit sigNewTransactionPrint(id); });
    return id;
}

// ---------------------------------------------------------------- print dispatch

void QUnistreamDB::printSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider)
{
    qDebug() << "void QUnistreamDB::printSaleCheck(quint64, quint64, bool, QString)"
             << "id=" << id << " tr_id=" << tr_id;
    requestPrint({Receipt::Sale, int(id), tr_id, isFiskal, provider});
}

void QUnistreamDB::printReturnSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider)
{
    requestPrint({Receipt::Return, int(id), tr_id, isFiskal, provider});
}

void QUnistreamDB::printSlipSaleCheck(quint64 id, quint64 tr_id, QString provider)
{
    qDebug() << "void QUnistreamDB::printSlipSaleCheck(quint64, quint64, QString)";
    requestPrint({Receipt::Slip, int(id), tr_id, false, provider});
}

void QUnistreamDB::requestPrint(const PrintRequest &request)
{
    for (const PrintRequest &other : qAsConst(printQueue)) {
        // A double click: the row is marked printed only once its task is
        // out, so the window could not ask whether to print it again.
        if (other.kind == request.kind && other.id == request.id && other.isFiskal == request.isFiskal) {
            qWarning() << "void QUnistreamDB::requestPrint()" << "row" << request.id
                       << "the same receipt is already being sent, request dropped";
            emit sigShowMessageInTray(kTrayTitle,
                                      QStringLiteral("Чек по записи %1 уже отправляется").arg(request.id));
            return;
        }
    }
    printQueue.append(request);
    if (printQueue.size() > 1)
        return; // the dispatch in flight runs it when done
    while (!printQueue.isEmpty()) {
        const PrintRequest r = printQueue.first();
        dispatch(r.kind, r.id, r.tr_id, r.isFiskal, r.provider);
        printQueue.removeFirst();
    }
}

void QUnistreamDB::dispatch(Receipt kind, int id, quint64 tr_id, bool isFiskal, const QString &provider)
{
    ThreadTools &t = tools();
    if (!t.journal.hasTransaction(id)) {
        // Printing a vanished row would send a receipt without data.
        qWarning() << "void QUnistreamDB::dispatch()" << "no journal row" << id;
        emit sigShowMessageInTray(kTrayTitle,
                                  QStringLiteral("Запись %1 не найдена в журнале, чек не отправлен").arg(id));
        return;
    }

    static const char *const kinds[] = {"sale", "return", "slip"};
    const QString fName = TaskExport::newReceiptName(QLatin1String(kinds[int(kind)]));
    t.settings.readSettings();
    const bool viaFtp = t.settings.isUseFtp;
    QString path;
    // A request nobody could turn into a task must not be recorded or
    // announced as a printed receipt.
    TaskExport::Outcome outcome = TaskExport::Outcome::Failed;
    QString failure = QStringLiteral("неизвестный источник перевода \"%1\"").arg(provider);

    if (provider.compare(QLatin1String("Unistream"), Qt::CaseInsensitive) == 0) {
        const QString fNum = t.journal.getFiskalDocId(id);
        const QString fMark = t.journal.getFiskalMark(id);
        switch (kind) {
        case Receipt::Sale:
            outcome = unistream->printSaleCheck(tr_id, isFiskal, false, fMark, fNum, fName);
            break;
        case Receipt::Return:
            outcome = unistream->printReturnSaleCheck(tr_id, isFiskal, fMark, fNum, fName);
            break;
        case Receipt::Slip:
            outcome = unistream->printSlipSaleCheck(tr_id, fMark, fNum, fName);
            break;
        }
        path = unistream->taskPath(tr_id, isFiskal, fName);
        failure = QStringLiteral("нет данных перевода %1").arg(tr_id);
    }
    if (provider.compare(QLatin1String("Contact"), Qt::CaseInsensitive) == 0) {
        const QString xml = t.journal.getCommandById(id);
        if (kind == Receipt::Slip) {
            const QString fNum = t.journal.getFiskalDocId(id);
            const QString fMark = t.journal.getFiskalMark(id);
            outcome = contact->printSlipSaleCheck(xml, fMark, fNum, fName);
        } else {
            outcome = contact->printSaleCheck(xml, isFiskal, kind == Receipt::Return, fName);
        }
        path = contact->generatePath(xml, isFiskal, fName, viaFtp);
        failure = QStringLiteral("нет данных перевода");
    }

    if (outcome == TaskExport::Outcome::Failed) {
        qWarning() << "void QUnistreamDB::dispatch()" << "row" << id << "provider" << provider
                   << "no task written:" << failure;
        emit sigShowMessageInTray(kTrayTitle, QStringLiteral("Чек по записи %1 НЕ отправлен: %2").arg(id).arg(failure));
        return;
    }

    if (isFiskal) {
        t.journal.setFiskalCheckFName(id, path);
        slotMarkCheckAsPrinted(id, kind == Receipt::Sale);
    }
    // A staged task waiting for its upload was already announced as such by
    // the export; its path is still recorded so the answer is fetched later.
    if (outcome == TaskExport::Outcome::Waiting)
        return;

    QString what;
    switch (kind) {
    case Receipt::Sale:
        what = isFiskal ? QStringLiteral("Фискальный чек отправлен") : QStringLiteral("Копия чека отправлена");
        break;
    case Receipt::Return:
        what = isFiskal ? QStringLiteral("Фискальный чек ВОЗВРАТА отправлен")
                        : QStringLiteral("Копия чека возврата отправлена");
        break;
    case Receipt::Slip:
        what = QStringLiteral("СЛИП-ЧЕК отправлен");
        break;
    }
    emit sigShowMessageInTray(kTrayTitle, QStringLiteral("%1 %2 в файл %3")
                                              .arg(what, viaFtp ? QStringLiteral("по FTP")
                                                                : QStringLiteral("локально"),
                                                   path));
}

void QUnistreamDB::printKkmCommand(QByteArray cmd, bool flgOnMainKkm)
{
    tools().exporter.printKkmCommand(cmd, flgOnMainKkm);
}

// ---------------------------------------------------------------- answers

void QUnistreamDB::scanAnswers()
{
    const char sig[] = "void QUnistreamDB::scanAnswers()";
    ThreadTools &t = tools();
    const QStringList names = t.journal.getFiskalCheckFNames();
    t.settings.readSettings();
    if (!t.settings.isUseFtp || names.isEmpty())
        return;
    const QString path = t.settings.path;
    // One listing per folder tells which answers have arrived, so a row still
    // waiting costs no download attempt. A folder that cannot be listed falls
    // back to trying each answer.
    QHash<QString, QSet<QString>> arrived;
    QSet<QString> unlisted;
    for (const QString &name : names) {
        const QString remote = QStringLiteral("%1.answer").arg(name);
        qDebug() << sig << "Ищу файл на ФТП" << remote;
        const int slash = remote.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash > 0 ? remote.left(slash) : QStringLiteral("/");
        if (!arrived.contains(folder) && !unlisted.contains(folder)) {
            bool listed = false;
            const QStringList files = t.ftp.list(folder, &listed);
            if (listed)
                arrived.insert(folder, QSet<QString>(files.cbegin(), files.cend()));
            else
                unlisted.insert(folder);
        }
        if (arrived.contains(folder) && !arrived.value(folder).contains(remote.mid(slash + 1)))
            continue;
        const QString local = QStringLiteral("%1%2.answer").arg(path, name);
        qDebug() << sig << "Пробую сохранить в" << local;
        if (t.ftp.get(remote, local).isEmpty())
            continue;
        qDebug() << sig << "....  УСПЕШНО";
        parseAnswerFile(name, local);
    }
    // The next cycle is 23 s away: do not keep an idle session that long.
    t.ftp.close();
}

void QUnistreamDB::parseAnswerFile(const QString &checkName, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "void QUnistreamDB::parseAnswerFile(QString, QString)"
                    << " Не смог открыть файл " << fileName;
        return;
    }
    const QByteArray content = file.readAll();
    file.close();
    ThreadTools &t = tools();
    for (const AnswerFile::FiskalAnswer &answer : AnswerFile::parse(content))
        t.journal.saveFiskalInfoByCheck(checkName, answer.docId, answer.mark);
}

// ---------------------------------------------------------------- loop

void QUnistreamDB::stope()
{
    running = false;
    unistream->stope();
}

void QUnistreamDB::run()
{
    running = true;
    connect(this, &QUnistreamDB::sigScanContact, contact.get(), &QContactProvider::scan, Qt::UniqueConnection);
    connect(this, &QUnistreamDB::sigScanUnistream, unistream.get(), &QUnistreamProvider::scan,
            Qt::UniqueConnection);

    std::unique_ptr<ThreadTools> own = makeTools();
    loopTools = own.get();
    while (running) {
        cycle(*own);
    }
    loopTools = nullptr;
}

void QUnistreamDB::cycle(ThreadTools &t)
{
    // The Unistream source lives on the main thread: its scan runs there.
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(unistream.get(), &QUnistreamProvider::finished, &loop, &QEventLoop::quit);
        timer.start(waits.unistreamScanMs);
        emit sigScanUnistream();
        loop.exec();
    }

    contact->scan();
    pause(waits.contactPauseMs);

    t.exporter.deliverPending();
    scanAnswers();

    pause(waits.afterAnswersMs);
    QThread::msleep(waits.sleepMs);
}
