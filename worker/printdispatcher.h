#pragma once

#include "core/provider.h"
#include "journal/localjournal.h"

#include <QList>
#include <QObject>
#include <QString>

class QContactProvider;
class QUnistreamProvider;
struct ThreadTools;

// Turns the cashier's print requests into task files through the source that
// lives on the same worker thread, records where a fiscal task went and
// announces the result. One request at a time: a request made while another
// is dispatched (FTP waits run the thread's events) is queued behind it; one
// equal to a request in flight or queued is dropped. Lives on its worker
// thread and uses that thread's tools.
class PrintDispatcher : public QObject
{
    Q_OBJECT
public:
    enum class Receipt { Sale, Return, Slip };
    struct Request {
        Receipt kind = Receipt::Sale;
        int id = 0; // journal row
        quint64 trId = 0;
        bool isFiskal = false;
        QString provider; // as the journal has it
        bool automatic = false; // made by the program, not asked by the cashier
        int receiptId = -1;     // a failed receipt taken up again
        bool again = false;     // tried before: the cashier was told already
    };

    // Either source may be null: its requests then fail as of an unknown source.
    PrintDispatcher(ThreadTools &tools, QUnistreamProvider *unistream, QContactProvider *contact,
                    QObject *parent = nullptr);

    void request(const Request &request);

    // Once per scan cycle: requests the journal could not record, and
    // automatic fiscal receipts that produced no task, are tried again.
    void retryPending();

    // The cashier cancels the newest receipt of journal row id that has not
    // gone out: a failed or refused one stops being retried.
    void cancel(int id);

signals:
    // A notice for the cashier about transfer trId (0: none known).
    void sigNotice(quint64 trId, QString message);

private:
    void dispatch(const Request &request);
    QString sourceText() const;

    ThreadTools &m_tools;
    QUnistreamProvider *m_unistream;
    QContactProvider *m_contact;
    QList<Request> m_queue; // the head is being dispatched
    QList<Request> m_unrecorded; // refused by a journal that could not record them
    struct Unfinished {
        int receiptId;
        LocalJournal::ReceiptState state;
        QString task;
    };
    QList<Unfinished> m_unfinished; // written tasks whose outcome the journal has yet to take
};
