#include "worker/workerthread.h"

#include "core/provider.h"
#include "sources/contact/qcontactprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "worker/healthprobe.h"
#include "worker/printdispatcher.h"
#include "worker/qunistreamdb.h"
#include "worker/scanloop.h"
#include "worker/threadtools.h"

#include <QMetaObject>

namespace {
thread_local ThreadTools *tlsTools = nullptr;
}

WorkerThread::WorkerThread(Source source, QUnistreamDB *owner)
    : m_source(source)
    , m_owner(owner)
{
    m_inbox.moveToThread(this);
}

WorkerThread::~WorkerThread()
{
    stopLoop();
    // A cycle ends within one step: a scan, an FTP operation. A thread stuck
    // in a database client beyond a minute is ended the hard way.
    if (!wait(60000)) {
        terminate();
        wait();
    }
}

ThreadTools *WorkerThread::currentTools()
{
    return tlsTools;
}

QUnistreamProvider *WorkerThread::unistream() const
{
    return QThread::currentThread() == this ? m_unistream : nullptr;
}

QContactProvider *WorkerThread::contact() const
{
    return QThread::currentThread() == this ? m_contact : nullptr;
}

void WorkerThread::post(std::function<void(PrintDispatcher &)> work)
{
    QMetaObject::invokeMethod(&m_inbox, [this, work] {
        if (m_dispatcher)
            work(*m_dispatcher);
    }, Qt::QueuedConnection);
}

void WorkerThread::startLoop()
{
    QMetaObject::invokeMethod(&m_inbox, [this] {
        if (m_loop)
            m_loop->start();
        // New Contact files are taken as they arrive; the loop's scan is
        // there for folders whose changes are not reported.
        if (m_contact)
            m_contact->startWatching();
    }, Qt::QueuedConnection);
}

void WorkerThread::stopLoop()
{
    {
        // The tunnel client goes at once, from here: a scan waiting on the
        // database through it ends sooner without it.
        QMutexLocker lock(&m_mutex);
        if (m_unistream)
            m_unistream->stope();
    }
    QMetaObject::invokeMethod(&m_inbox, [this] {
        if (m_contact)
            m_contact->stopWatching();
        if (m_loop && m_loop->isRunning())
            m_loop->stop(); // stopped() ends the thread
        else
            quit();
    }, Qt::QueuedConnection);
}

void WorkerThread::run()
{
    const QUnistreamDB::Waits waits = m_owner->waits();
    ThreadTools tools(waits.journalBusyMs);
    tlsTools = &tools;
    QUnistreamDB *owner = m_owner;
    owner->connectTools(tools);

    std::unique_ptr<QUnistreamProvider> unistream;
    std::unique_ptr<QContactProvider> contact;
    if (m_source == Source::Unistream) {
        unistream = std::make_unique<QUnistreamProvider>(&tools.settings, &tools.exporter);
        unistream->setStoreFunction([owner](const QVariant &record) { return owner->storeTransaction(record); });
        unistream->setKnownFunction([&tools](quint64 first, quint64 last) {
            return tools.journal.knownTransfers(providerText(Provider::Unistream), first, last);
        });
        owner->connectSource(unistream.get());
    } else {
        contact = std::make_unique<QContactProvider>(&tools.settings, &tools.exporter);
        owner->connectStore(contact.get());
        contact->setQuietTime(waits.contactQuietMs);
        owner->connectSource(contact.get());
    }
    {
        QMutexLocker lock(&m_mutex);
        m_unistream = unistream.get();
        m_contact = contact.get();
    }
    PrintDispatcher dispatcher(tools, unistream.get(), contact.get());
    connect(&dispatcher, &PrintDispatcher::sigNotice, owner, &QUnistreamDB::notice);

    QVector<ScanLoop::Step> steps;
    if (unistream) {
        // The same cycle length as the Contact side, most of it waited here.
        steps.append({[&unistream, &dispatcher] {
                          dispatcher.retryPending();
                          unistream->scan();
                      },
                      waits.contactPauseMs + waits.afterAnswersMs + waits.sleepMs});
    } else {
        steps.append({[&contact, &tools, owner] {
                          contact->scan();
                          owner->health().post(Health::Light::Contact, HealthProbe::contactFolder(tools.settings));
                      },
                      waits.contactPauseMs});
        steps.append({[&tools, owner, &dispatcher] {
                          tools.exporter.deliverPending();
                          dispatcher.retryPending();
                          owner->scanAnswers();
                          HealthProbe::afterAnswers(owner->health(), tools, owner->answerWaitMs(tools.settings));
                      },
                      waits.afterAnswersMs + waits.sleepMs});
    }
    ScanLoop loop(steps);
    if (contact)
        owner->watchAnswers(loop); // answers awaited now are looked for between the steps
    connect(&loop, &ScanLoop::cycleDone, this, &WorkerThread::cycleDone);
    connect(&loop, &ScanLoop::stopped, this, [this] { quit(); }, Qt::DirectConnection);
    m_dispatcher = &dispatcher;
    m_loop = &loop;

    exec();

    m_loop = nullptr;
    m_dispatcher = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        m_unistream = nullptr;
        m_contact = nullptr;
    }
    tlsTools = nullptr;
}
