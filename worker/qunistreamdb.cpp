#include "worker/qunistreamdb.h"

#include "core/answerfile.h"
#include "core/kkmcommands.h"
#include "core/logsignatures.h"
#include "core/provider.h"
#include "sources/contact/qcontactprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "worker/healthprobe.h"
#include "worker/printdispatcher.h"
#include "worker/scanloop.h"
#include "worker/threadtools.h"
#include "worker/workerthread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

QUnistreamDB::QUnistreamDB(QObject *parent)
    : QUnistreamDB(Waits(), parent)
{
}

QUnistreamDB::QUnistreamDB(const Waits &waits, QObject *parent)
    : QObject(parent)
    , m_waits(waits)
{
    QProvider::registerMetaType();
    qRegisterMetaType<QFileInfo>("QFileInfo");
    m_unistream = std::make_unique<WorkerThread>(WorkerThread::Source::Unistream, this);
    m_contact = std::make_unique<WorkerThread>(WorkerThread::Source::Contact, this);
    connect(m_contact.get(), &WorkerThread::cycleDone, this, &QUnistreamDB::sigContactCycleDone);
    // Idle until start(): print requests are served from the beginning.
    m_unistream->start(QThread::InheritPriority);
    m_contact->start(QThread::InheritPriority);
}

QUnistreamDB::~QUnistreamDB()
{
    stope();
    m_contact.reset();
    m_unistream.reset();
    m_mainTools.reset();
}

void QUnistreamDB::start()
{
    m_unistream->startLoop();
    m_contact->startLoop();
}

bool QUnistreamDB::isRunning() const
{
    return m_unistream->isRunning() || m_contact->isRunning();
}

bool QUnistreamDB::wait(int ms)
{
    QDeadlineTimer deadline(ms);
    return m_contact->wait(deadline) && m_unistream->wait(deadline);
}

void QUnistreamDB::stope()
{
    m_unistream->stopLoop();
    m_contact->stopLoop();
}

ThreadTools &QUnistreamDB::tools()
{
    if (ThreadTools *own = WorkerThread::currentTools())
        return *own;
    if (!m_mainTools) {
        m_mainTools = std::make_unique<ThreadTools>(m_waits.journalBusyMs);
        connectTools(*m_mainTools);
    }
    return *m_mainTools;
}

void QUnistreamDB::connectTools(ThreadTools &t)
{
    // Signals of a worker thread's objects reach the window queued.
    connect(&t.journal, &LocalJournal::sigErrorMessage, this, &QUnistreamDB::sigErrorMessage);
    connect(&t.journal, &LocalJournal::sigNewTransaction, this, &QUnistreamDB::sigNewTransaction);
    connect(&t.journal, &LocalJournal::sigDataForNonFiskalCheckCompleted, this,
            &QUnistreamDB::sigDataForNonFiskalCheckCompleted);
    connect(&t.exporter, &TaskExport::sigShowMessageInTray, this,
            [this](const QString &, const QString &message) { notice(0, message); });
    // Both live on the thread: the receipt is marked as it reaches the server.
    connect(&t.exporter, &TaskExport::sigTaskDelivered, &t.journal, [&t](const QString &path) {
        t.journal.taskDelivered(path);
    });
    connect(&t.exporter, &TaskExport::sigDeliveryTried, &t.exporter, [this, &t](bool delivered) {
        m_health.post(Health::Light::Delivery,
                      HealthProbe::delivery(t.settings, delivered, t.exporter.waitingCount()));
    });
    // A failed opening in the journal's constructor was told to nobody: try
    // again now that its message reaches the window.
    if (!t.journal.isOpen())
        t.journal.openLocalDB();
}

void QUnistreamDB::connectSource(QUnistreamProvider *source)
{
    connect(source, &QUnistreamProvider::sigErrorMessage, this, &QUnistreamDB::sigErrorMessage);
    connect(source, &QUnistreamProvider::sigNewTransaction, this, &QUnistreamDB::sigNewTransaction);
    connect(source, &QUnistreamProvider::sigCashierName, this, &QUnistreamDB::sigCashierName);
    connect(source, &QUnistreamProvider::sigDbState, this, [this](bool open, const QString &error) {
        m_health.report(Health::Light::Unistream, HealthProbe::unistream(open, error));
    });
}

void QUnistreamDB::connectSource(QContactProvider *source)
{
    connect(source, &QContactProvider::sigErrorMessage, this, &QUnistreamDB::sigErrorMessage);
    connect(source, &QContactProvider::sigShowMessageInTray, this,
            [this](const QString &, const QString &message) { notice(0, message); });
}

WorkerThread &QUnistreamDB::threadFor(const QString &provider)
{
    // Unknown sources go where any dispatcher turns them down with a notice.
    return providerFromText(provider) == Provider::Unistream ? *m_unistream : *m_contact;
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
    const char *const sig = LogSig::storeTransaction;
    // Once per stored transfer: no text is made when debug output is off.
    const bool debug = QLoggingCategory::defaultCategory()->isDebugEnabled();
    if (debug)
        qDebug() << sig;
    const QProvider::transactionInfo info = data.value<QProvider::transactionInfo>();
    ThreadTools &t = tools();
    // Exact: only the source's own records move startSlipNum.
    const bool unistreamRow = info.provider == providerText(Provider::Unistream);
    // A transfer seen again must not become a second row and a second
    // receipt: a Contact file whose deletion failed (on Windows the client
    // may still hold it) or that the client sent again is read again, and a
    // startSlipNum that could not be saved makes the Unistream scan return
    // to the same numbers. Unistream numbers are unique. A Contact transfer
    // is its number as text (it need not be numeric) and its reason, whatever
    // else the file says; one without a number is only the same with the
    // same file text.
    const bool contactKey = info.provider == providerText(Provider::Contact) && !info.alter_control.isEmpty();
    double storedSumma = 0;
    const int existing = contactKey
        ? t.journal.findTransfer(info.provider, info.alter_control, info.operation, &storedSumma)
        : t.journal.findTransaction(info.provider, info.tr_id, unistreamRow ? QString() : info.command);
    const int id = existing > 0 ? existing : t.journal.storeTransaction(info);
    if (id < 0)
        return -1;

    if (unistreamRow) {
        qDebug() << "сохраняю ИД транзакции";
        t.settings.readSettings();
        // A transfer taken by the look-back is below it: the scan goes on
        // from the highest number, never back.
        if (qint64(info.tr_id) > t.settings.startSlipNum)
            t.settings.setStartSlipNum(int(info.tr_id));
    }
    if (existing > 0 && contactKey) {
        qWarning() << sig << "перевод" << info.provider << info.alter_control << "уже в журнале, запись" << existing;
        if (qRound64(storedSumma * 100) != qRound64(info.summa * 100))
            tellContactAmountChanged(info.alter_control, info.summa, storedSumma);
        return existing;
    }
    if (existing > 0) {
        qWarning() << sig << "перевод" << info.provider << info.tr_id << "уже в журнале, запись" << existing;
        return existing;
    }
    if (debug) {
        qDebug() << sig << "Last InsertID=" << id;
        qDebug() << sig << "Emit sigNewTransactionPrint";
    }
    // A timer, not a nested event loop: a burst of stored rows would otherwise
    // nest one loop per row. The timer runs on the calling thread, and starts
    // once the row exists for the window (a Contact scan commits its rows
    // together).
    LocalJournal *journal = &t.journal;
    journal->afterCommit([this, journal, id] {
        QTimer::singleShot(m_waits.newTransactionPrintMs, journal, [this, id] { emit sigNewTransactionPrint(id); });
    });
    return id;
}

void QUnistreamDB::connectStore(QContactProvider *source)
{
    LocalJournal *journal = &tools().journal;
    source->setStoreFunction([this](const QVariant &record) { return storeTransaction(record); });
    source->setTransactionFunctions([journal] { return journal->beginBatch(); },
                                    [journal] { return journal->commitBatch(); });
}

void QUnistreamDB::tellContactAmountChanged(const QString &number, double summa, double storedSumma)
{
    const QString message =
        QStringLiteral("Перевод КОНТАКТ %1 пришёл повторно с другой суммой: %2 (в журнале %3). "
                       "Повторно не сохранён и не напечатан.")
            .arg(number, QString::number(summa, 'f', 2), QString::number(storedSumma, 'f', 2));
    qWarning() << LogSig::storeTransaction << "перевод" << number << "пришёл с другой суммой:" << summa << "в журнале"
               << storedSumma;
    notice(number.toULongLong(), message);
}

void QUnistreamDB::notice(quint64 trId, const QString &message)
{
    emit sigShowMessageInTray(QStringLiteral("Уведомление"), message);
    emit sigNotice(QDateTime::currentDateTime(), trId, message);
}

// ---------------------------------------------------------------- print requests

void QUnistreamDB::requestPrint(int kind, quint64 id, quint64 tr_id, bool isFiskal, const QString &provider,
                                bool automatic)
{
    PrintDispatcher::Request r;
    r.kind = PrintDispatcher::Receipt(kind);
    r.id = int(id);
    r.trId = tr_id;
    r.isFiskal = isFiskal;
    r.provider = provider;
    r.automatic = automatic;
    threadFor(provider).post([r](PrintDispatcher &dispatcher) { dispatcher.request(r); });
}

void QUnistreamDB::printSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider)
{
    qDebug() << LogSig::printSaleCheck << "id=" << id << " tr_id=" << tr_id;
    requestPrint(int(PrintDispatcher::Receipt::Sale), id, tr_id, isFiskal, provider);
}

void QUnistreamDB::printReturnSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider)
{
    requestPrint(int(PrintDispatcher::Receipt::Return), id, tr_id, isFiskal, provider);
}

void QUnistreamDB::printSlipSaleCheck(quint64 id, quint64 tr_id, QString provider)
{
    qDebug() << LogSig::printSlipSaleCheck;
    requestPrint(int(PrintDispatcher::Receipt::Slip), id, tr_id, false, provider);
}

void QUnistreamDB::printAutoFiscalCheck(quint64 id, quint64 tr_id, QString provider)
{
    qDebug() << LogSig::printSaleCheck << "id=" << id << " tr_id=" << tr_id << "auto";
    requestPrint(int(PrintDispatcher::Receipt::Sale), id, tr_id, true, provider, true);
}

void QUnistreamDB::cancelReceipt(quint64 id, QString provider)
{
    threadFor(provider).post([id](PrintDispatcher &dispatcher) { dispatcher.cancel(int(id)); });
}

void QUnistreamDB::enterFiscalData(quint64 id, QString provider, QString docId, QString mark)
{
    threadFor(provider).post([this, id, docId, mark](PrintDispatcher &) {
        LocalJournal &journal = tools().journal;
        LocalJournal::PrintRow row;
        journal.getPrintRow(int(id), &row);
        const bool stored = journal.enterFiscalDataByHand(int(id), docId.trimmed(), mark.trimmed());
        notice(row.trId, stored ? QStringLiteral("ФП и ФД чека по переводу №%1 введены вручную").arg(row.trId)
                                : QStringLiteral("По переводу №%1 нет отправленного фискального чека").arg(row.trId));
    });
}

void QUnistreamDB::printKkmCommand(QByteArray cmd, bool flgOnMainKkm)
{
    m_contact->post([this, cmd, flgOnMainKkm](PrintDispatcher &) {
        ThreadTools &t = tools();
        const TaskExport::Result result = t.exporter.printKkmCommand(cmd, flgOnMainKkm);
        // The shift totals start at the newest Z-report written here.
        if (cmd == QByteArrayLiteral("z;") && result.outcome != TaskExport::Outcome::Failed)
            t.journal.recordZReport(result.path, result.outcome == TaskExport::Outcome::Sent);
    });
}

void QUnistreamDB::printSlip(QString html)
{
    m_contact->post([this, html](PrintDispatcher &) {
        TaskExport &exporter = tools().exporter;
        // Where the non-fiscal receipts of this cashier go.
        const TaskExport::Result result =
            exporter.writeTask(QStringLiteral("void QUnistreamDB::printSlip(QString)"), exporter.commandSubfolder(false),
                               TaskExport::newReceiptName(QStringLiteral("slip")), Kkm::slipTaskLine(html).toUtf8());
        if (result.outcome == TaskExport::Outcome::Sent)
            notice(0, QStringLiteral("СЛИП-ЧЕК отправлен %1 в файл %2")
                          .arg(result.viaFtp ? QStringLiteral("по FTP") : QStringLiteral("локально"), result.path));
    });
}

void QUnistreamDB::requestKassirInfo(int userId)
{
    WorkerThread *thread = m_unistream.get();
    m_unistream->post([this, thread, userId](PrintDispatcher &) {
        if (QUnistreamProvider *source = thread->unistream())
            emit sigKassirInfo(userId, source->getKassirInfo(userId));
    });
}

// ---------------------------------------------------------------- answers

namespace {

// Reading of a downloaded answer stops here: more is no answer at all, and
// a file far larger is not held in memory whole.
constexpr qint64 kAnswerDownloadLimit = 16 * qint64(AnswerFile::maxSize);

// One scan's FTP operations run on the scanning thread itself: a thread and
// an event loop per operation would cost more than the transfers. The
// window's thread (tests scan there) keeps handling events while it waits.
class ScanOnThisThread
{
public:
    explicit ScanOnThisThread(QDownloadManagerFTP &ftp)
        : m_ftp(ftp)
        , m_old(ftp.mode())
    {
        const QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            m_ftp.setMode(QDownloadManagerFTP::Mode::CallerThread);
    }
    ~ScanOnThisThread() { m_ftp.setMode(m_old); }

private:
    QDownloadManagerFTP &m_ftp;
    const QDownloadManagerFTP::Mode m_old;
};

// Takes the downloaded answers over from the scan, on one thread for the
// whole scan: each is written to its local copy and parsed while the scan
// waits for the server's next file, instead of between the files.
class DownloadedAnswers
{
public:
    using Read = std::function<QVector<LocalJournal::TaskAnswer>(const QString &name, const QByteArray &content,
                                                                 const QString &local)>;

    explicit DownloadedAnswers(Read read)
        : m_read(std::move(read))
    {
    }
    ~DownloadedAnswers() { finish(); }

    void add(const QString &name, const QString &local, const QByteArray &content)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back({name, local, content});
        }
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    // Once every copy is written: the fiscal data read, in the order added.
    QVector<LocalJournal::TaskAnswer> finish()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
        return m_found;
    }

private:
    struct Item {
        QString name, local;
        QByteArray content;
    };

    void run()
    {
        QSet<QString> folders; // made
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_done; });
            if (m_queue.empty())
                return;
            const Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const QString folder = QFileInfo(item.local).absolutePath();
            if (!folders.contains(folder)) {
                QDir().mkpath(folder);
                folders.insert(folder);
            }
            QFile file(item.local);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(item.content) != item.content.size())
                qCritical() << LogSig::scanAnswers
                            << QStringLiteral("Не могу сохранить файл с FTP в %1. Ошибка %2")
                                   .arg(item.local, file.errorString());
            file.close();
            m_found += m_read(item.name, item.content, item.local);
        }
    }

    const Read m_read;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    bool m_done = false;
    std::thread m_thread;
    QVector<LocalJournal::TaskAnswer> m_found; // the thread's until finish()
};

// Looks for the answers awaited now, between the steps of the Contact loop.
class AnswerWatch : public QObject
{
public:
    AnswerWatch(QUnistreamDB *owner, ScanLoop &loop)
        : QObject(&loop)
        , m_owner(owner)
        , m_loop(loop)
    {
        connect(&m_tick, &QTimer::timeout, this, &AnswerWatch::look);
        m_tick.start(owner->waits().answerPollMs);
        m_soon.setSingleShot(true);
        connect(&m_soon, &QTimer::timeout, this, &AnswerWatch::look);
        // An answer written or a task taken in a watched folder is looked at at once.
        connect(&m_folders, &QFileSystemWatcher::directoryChanged, this, [this] { m_soon.start(0); });
        // The cycle's scan has tried the server again.
        connect(&loop, &ScanLoop::cycleDone, this, [this] { m_unreachable = false; });
    }

private:
    void look()
    {
        // Not while another operation waits in a local event loop (an
        // upload of a print request): its step goes on after it.
        if (!m_loop.isRunning() || m_unreachable || QThread::currentThread()->loopLevel() > 1)
            return;
        const QUnistreamDB::AwaitedScan scan = m_owner->scanAwaitedAnswers();
        // A server that does not answer is left to the cycle's pace: each
        // look would hold the thread for its time-out.
        m_unreachable = !scan.reached;
        const QStringList watched = m_folders.directories();
        for (const QString &folder : watched)
            if (!scan.folders.contains(folder))
                m_folders.removePath(folder);
        for (const QString &folder : scan.folders)
            if (!watched.contains(folder) && QFileInfo(folder).isDir())
                m_folders.addPath(folder);
    }

    QUnistreamDB *const m_owner;
    ScanLoop &m_loop;
    QTimer m_tick;
    QTimer m_soon;
    QFileSystemWatcher m_folders;
    bool m_unreachable = false;
};

} // namespace

void QUnistreamDB::watchAnswers(ScanLoop &loop)
{
    new AnswerWatch(this, loop);
}

void QUnistreamDB::scanAnswers()
{
    ThreadTools &t = tools();
    const QStringList names = t.journal.getFiskalCheckFNames();
    t.settings.readSettings();
    if (names.isEmpty())
        return;
    {
        // Rows no longer waiting need no memory of their answers.
        QMutexLocker lock(&m_answersMutex);
        const QSet<QString> waiting(names.cbegin(), names.cend());
        for (auto it = m_unusableAnswers.begin(); it != m_unusableAnswers.end();)
            it = waiting.contains(it.key()) ? std::next(it) : m_unusableAnswers.erase(it);
    }
    lookForAnswers(t, names, true, true);
    // The next cycle is 23 s away: do not keep an idle session that long.
    if (t.settings.isUseFtp) {
        ScanOnThisThread here(t.ftp);
        t.ftp.close();
    }
}

QUnistreamDB::AwaitedScan QUnistreamDB::scanAwaitedAnswers()
{
    AwaitedScan scan;
    ThreadTools &t = tools();
    t.settings.readSettings();
    const QStringList names = t.journal.awaitedTasks(answerWaitMs(t.settings));
    if (!t.settings.isUseFtp) {
        // The task folder, and that of any task still awaited from before a
        // change of the setting.
        scan.folders << QFileInfo(t.settings.path).absoluteFilePath();
        for (const QString &name : names) {
            const QString folder = QFileInfo(name).absolutePath();
            if (!scan.folders.contains(folder))
                scan.folders << folder;
        }
    }
    if (names.isEmpty()) {
        // The session kept for the looks ends with the last awaited answer.
        if (t.settings.isUseFtp && t.ftp.isLoggedIn()) {
            ScanOnThisThread here(t.ftp);
            t.ftp.close();
        }
        return scan;
    }
    scan.reached = lookForAnswers(t, names, false, false);
    return scan;
}

bool QUnistreamDB::lookForAnswers(ThreadTools &t, const QStringList &names, bool verbose, bool unlisted)
{
    const char *const sig = LogSig::scanAnswers;
    const qint64 waitMs = answerWaitMs(t.settings);
    if (!t.settings.isUseFtp) {
        QVector<LocalJournal::TaskAnswer> found;
        QHash<QString, bool> unanswered; // task -> still there
        // The print server writes the answer beside the task in the shared
        // folder too, and takes the task by removing it.
        for (const QString &name : names) {
            const QString answer = name + QStringLiteral(".answer");
            if (!QFileInfo::exists(answer)) {
                unanswered.insert(name, QFileInfo::exists(name));
                continue;
            }
            QFile file(answer);
            const bool opened = file.open(QIODevice::ReadOnly);
            // More than an answer can hold is enough to tell it is none.
            const QByteArray content = opened ? file.read(AnswerFile::maxSize + 1) : QByteArray();
            found += readAnswer(name, content, opened, answer);
        }
        t.journal.noteTasksProgress(unanswered, waitMs);
        t.journal.saveFiskalAnswers(found);
        return true;
    }

    ScanOnThisThread here(t.ftp);
    const QString path = t.settings.path;
    // One listing per folder tells which answers have arrived, so a row still
    // waiting costs no download attempt. A folder that cannot be listed falls
    // back to trying each answer, when asked to.
    QHash<QString, QSet<QString>> arrived;
    QSet<QString> notListed;
    DownloadedAnswers downloaded([this](const QString &name, const QByteArray &content, const QString &local) {
        return readAnswer(name, content.left(AnswerFile::maxSize + 1), true, local);
    });
    bool failed = false; // an answer could not be downloaded
    QHash<QString, bool> unanswered; // task -> still there, told to the journal together
    for (const QString &name : names) {
        const QString remote = QStringLiteral("%1.answer").arg(name);
        // An answer found unusable is still fetched (the print server may
        // write it anew), but not told about at every cycle.
        const bool quiet = !verbose || answerKnownUnusable(name);
        if (!quiet)
            qDebug() << sig << "Ищу файл на ФТП" << remote;
        const int slash = remote.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash > 0 ? remote.left(slash) : QStringLiteral("/");
        if (!arrived.contains(folder) && !notListed.contains(folder)) {
            bool listed = false;
            const QStringList files = t.ftp.list(folder, &listed);
            if (listed)
                arrived.insert(folder, QSet<QString>(files.cbegin(), files.cend()));
            else
                notListed.insert(folder);
        }
        const auto listing = arrived.constFind(folder);
        if (listing == arrived.cend() && !unlisted)
            continue;
        if (listing != arrived.cend() && !listing->contains(remote.mid(slash + 1))) {
            // The same listing tells whether the print server took the task.
            unanswered.insert(name, listing->contains(name.mid(slash + 1)));
            continue;
        }
        // The local copy stays where the answers were always kept.
        const QString local = QStringLiteral("%1%2.answer").arg(path, name);
        if (!quiet)
            qDebug() << sig << "Пробую сохранить в" << local;
        bool fetched = false;
        const QByteArray content = t.ftp.fetch(remote, &fetched, kAnswerDownloadLimit);
        if (!fetched) {
            failed = true;
            continue;
        }
        if (!quiet)
            qDebug() << sig << "....  УСПЕШНО";
        downloaded.add(name, local, content);
    }
    t.journal.noteTasksProgress(unanswered, waitMs);
    // The copies are there before the journal tells of the answers.
    t.journal.saveFiskalAnswers(downloaded.finish());
    return notListed.isEmpty() && !failed;
}

qint64 QUnistreamDB::answerWaitMs(XSettings &settings) const
{
    return m_waits.answerWaitMs >= 0 ? m_waits.answerWaitMs : qint64(settings.answerWaitMinutes) * 60000;
}

bool QUnistreamDB::answerKnownUnusable(const QString &checkName)
{
    QMutexLocker lock(&m_answersMutex);
    return m_unusableAnswers.contains(checkName);
}

QVector<LocalJournal::TaskAnswer> QUnistreamDB::readAnswer(const QString &checkName, const QByteArray &content,
                                                           bool opened, const QString &fileName)
{
    // An unusable answer stays on the server and is fetched at every cycle:
    // it is told once per task name and parsed again only when it changed.
    // What was read, as remembered of an unusable answer; empty when nothing could be.
    const QByteArray read = opened ? QCryptographicHash::hash(content, QCryptographicHash::Sha1) : QByteArray();
    {
        QMutexLocker lock(&m_answersMutex);
        const auto known = m_unusableAnswers.constFind(checkName);
        if (known != m_unusableAnswers.cend() && *known == read)
            return {};
    }
    const QVector<AnswerFile::FiskalAnswer> answers = opened ? AnswerFile::parse(content)
                                                             : QVector<AnswerFile::FiskalAnswer>();
    bool told = false;
    {
        QMutexLocker lock(&m_answersMutex);
        told = m_unusableAnswers.contains(checkName);
        if (answers.isEmpty())
            m_unusableAnswers.insert(checkName, read);
        else
            m_unusableAnswers.remove(checkName);
    }
    if (answers.isEmpty()) {
        if (told)
            return {};
        if (!opened)
            qCritical() << LogSig::parseAnswerFile << " Не смог открыть файл " << fileName;
        else
            qWarning() << LogSig::parseAnswerFile << "answer" << fileName
                       << "holds no fiscal data; the receipt waits for another answer";
        return {};
    }
    QVector<LocalJournal::TaskAnswer> out;
    for (const AnswerFile::FiskalAnswer &answer : answers)
        out.append({checkName, answer.docId, answer.mark});
    return out;
}
