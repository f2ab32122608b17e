#pragma once

#include "journal/journalsearch.h"

#include <QList>
#include <QObject>

#include <memory>

class LocalJournal;
class QThread;

// Runs the window's searches over the whole journal on a thread of its own,
// with a journal connection of that thread: a search by a name of one or two
// letters reads every name, which the window must not wait for. Searches
// run one after another; each answer carries the number of its request, so
// the window keeps only the answer to its newest.
class JournalSearchRunner : public QObject
{
    Q_OBJECT
public:
    // Starts the thread; the object then lives there.
    static JournalSearchRunner *start(QObject *owner);
    // Ends the thread after the search under way, if any; the object goes with it.
    void stop();

public slots:
    void run(int request, const JournalSearch::Filter &filter);

signals:
    // ok false: the journal could not be read.
    void found(int request, const QList<int> &ids, bool ok);

private:
    JournalSearchRunner() = default;
    ~JournalSearchRunner() override;
    void prepare(); // opens the journal, makes the names it lacks

    QThread *m_thread = nullptr;
    std::unique_ptr<LocalJournal> m_journal; // opened on the thread, at the first search
};
