#pragma once

#include <QMutex>
#include <QObject>
#include <QThread>

#include <functional>

class PrintDispatcher;
class QContactProvider;
class QUnistreamDB;
class QUnistreamProvider;
class ScanLoop;
struct ThreadTools;

// One thread of the worker and everything that works on it: its own tools
// (settings, journal connection, FTP manager, task export), one transaction
// source, that source's print dispatcher and its scan loop. run() makes them
// on the thread and destroys them there. The thread starts idle: print
// requests are served at once, the scan loop only after startLoop().
class WorkerThread : public QThread
{
    Q_OBJECT
public:
    enum class Source { Unistream, Contact };

    WorkerThread(Source source, QUnistreamDB *owner);
    ~WorkerThread() override; // ends the thread and waits for it

    Source source() const { return m_source; }

    // Runs work on this thread once its objects exist (queued, in order).
    // work receives the thread's dispatcher; it must not outlive the call.
    void post(std::function<void(PrintDispatcher &)> work);

    // Thread-safe. stopLoop() lets the loop finish its cycle and then ends
    // the thread; an idle thread ends at once.
    void startLoop();
    void stopLoop();

    // The tools of the calling thread when it is a worker thread, else null.
    static ThreadTools *currentTools();

    // The source objects of this thread while it runs; for the calling
    // thread only (null elsewhere).
    QUnistreamProvider *unistream() const;
    QContactProvider *contact() const;

signals:
    // After every scan cycle, from the worker thread.
    void cycleDone();

protected:
    void run() override;

private:
    const Source m_source;
    QUnistreamDB *const m_owner;
    QObject m_inbox; // lives on the thread: posted work is queued to it
    PrintDispatcher *m_dispatcher = nullptr; // set while run() works
    ScanLoop *m_loop = nullptr;
    QUnistreamProvider *m_unistream = nullptr;
    QContactProvider *m_contact = nullptr;
    mutable QMutex m_mutex; // guards m_unistream for stopLoop()
};
