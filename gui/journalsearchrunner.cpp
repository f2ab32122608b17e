#include "gui/journalsearchrunner.h"

#include "journal/localjournal.h"

#include <QSqlDatabase>
#include <QThread>

JournalSearchRunner *JournalSearchRunner::start(QObject *owner)
{
    qRegisterMetaType<JournalSearch::Filter>();
    qRegisterMetaType<QList<int>>();
    auto *thread = new QThread(owner);
    thread->setObjectName(QStringLiteral("JournalSearch"));
    auto *runner = new JournalSearchRunner;
    runner->m_thread = thread;
    runner->moveToThread(thread);
    thread->start();
    // A journal of an earlier version gets its names for the search here,
    // before the first search, off the window's thread.
    QMetaObject::invokeMethod(
        runner, [runner] { runner->prepare(); }, Qt::QueuedConnection);
    return runner;
}

JournalSearchRunner::~JournalSearchRunner() = default;

void JournalSearchRunner::stop()
{
    // The connection closes on the thread that opened it.
    QMetaObject::invokeMethod(
        this, [this] { m_journal.reset(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete this;
}

void JournalSearchRunner::prepare()
{
    if (!m_journal)
        m_journal = std::make_unique<LocalJournal>(); // its connection belongs to this thread
    m_journal->catchUpNames();
}

void JournalSearchRunner::run(int request, const JournalSearch::Filter &filter)
{
    if (!m_journal)
        prepare();
    // Names of the transfers stored since the last search.
    m_journal->catchUpNames();
    QList<int> ids;
    const bool ok = m_journal->openLocalDB()
        && JournalSearch::findIds(QSqlDatabase::database(m_journal->connectionName()), filter, &ids);
    emit found(request, ids, ok);
}
