#pragma once

#include "core/qprovider.h"
#include "delivery/taskexport.h"

#include <QDateTime>
#include <QDomElement>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QDir;
class QFileInfo;
class QFileSystemWatcher;
class XSettings;

// The Contact source. The Contact client leaves one XML file (root RESPONSE,
// Windows-1251) per transfer in the folder of setting pathXmlContact; scan()
// turns each file into a journal record and removes the file. The stored XML
// is later turned into receipt and slip tasks by the print slots.
//
// A file that is no transfer (not XML, another root, larger than a transfer)
// may still be being written: it is left alone, without a word, until it has
// stayed unchanged (size and time) for the quiet time. Then it moves to the
// subfolder "rejected" (never deleted), is logged once by name and the
// cashier is told once (sigShowMessageInTray).
//
// Besides the scan, startWatching() takes files as they arrive: the folder
// is watched, and a new file is taken as soon as it reads as a transfer; one
// that does not yet is watched itself and read again when it changes, and
// looked at every settleMs while it does. The scan stays, for folders whose
// changes are not reported (network shares).
// Both run on this object's thread, one at a time; a file is read again only
// when it is still there, and the journal's duplicate check keeps a transfer
// read twice (its deletion failed) one row.
//
// Hand-over to the journal (how the worker must connect):
//   A file is deleted only after its row is in the journal, so the scan needs
//   to know whether storing worked. The worker therefore installs a store
//   function with setStoreFunction() right after constructing this object.
//   The function receives the record (a QVariant holding a
//   QProvider::transactionInfo), stores it through the worker's
//   slotStoreTransactionOnDB rules (no startSlipNum change for "Contact";
//   sigNewTransactionPrint 100 ms after the row exists) and returns the new
//   row's id, or a value <= 0 when nothing was stored. The file then stays and
//   is read again at the next scan.
//   scan() runs on the worker thread; the function is called on that thread.
//   Either store with the worker thread's own journal connection, or hop to
//   the worker object's thread synchronously, e.g.
//       contact->setStoreFunction([worker](const QVariant &rec) {
//           int id = -1;
//           QMetaObject::invokeMethod(worker, [&] { id = worker->storeTransaction(rec); },
//                                     Qt::BlockingQueuedConnection);
//           return id;
//       });
//   (a blocking hop must not be made while the main thread waits for the
//   worker thread to finish, or both wait for ever).
//   sigStoreNewTransaction is emitted after the record was stored, as a
//   notice; do NOT connect it to slotStoreTransactionOnDB as well, or every
//   transfer is journaled twice. Without a store function nothing is stored
//   and no file is deleted.
//   The stores of one pass over the folder may go to the journal in one
//   transaction: setTransactionFunctions() gives what opens it (before the
//   first store) and commits it (after the last). The pass's files are then
//   deleted, and sigStoreNewTransaction emitted, only once the commit
//   returned true; none when it returned false (they are read again next
//   time). QUnistreamDB::connectStore() installs both.
class QContactProvider : public QObject
{
    Q_OBJECT
public:
    using StoreFunction = QProvider::StoreFunction;

    // Works with its own settings and task export.
    explicit QContactProvider(QObject *parent = nullptr);
    // Works with its thread's settings and task export (not owned).
    QContactProvider(XSettings *settings, TaskExport *exporter, QObject *parent = nullptr);
    ~QContactProvider() override;

    void setStoreFunction(StoreFunction store);
    // begin returns false when it opened nothing: the pass's stores then
    // stand on their own (each file deleted once its row is stored).
    void setTransactionFunctions(std::function<bool()> begin, std::function<bool()> commit);

    static constexpr int defaultQuietMs = 30000;
    // How long an unusable file must stay unchanged before it is set aside.
    void setQuietTime(int ms) { m_quietMs = ms; }

    // How often a watched folder's file that is no transfer yet is looked
    // at again while it changes.
    static constexpr int settleMs = 250;
    // Watching the folder of the settings (see above); stopWatching() ends it.
    void startWatching();
    void stopWatching();
    bool isWatching() const { return m_watcher != nullptr; }

    // What became of one Contact file.
    enum class FileResult {
        Stored,     // its record is in the journal, the file removed
        Kept,       // a transfer the journal did not take: read again next time
        Unreadable, // could not be opened
        Unusable,   // no transfer (why tells)
    };
    // Reads one Contact file and hands its record over (see above). Logs
    // only a journal failure: the scan tells of the rest.
    FileResult parseTaskFile(const QString &path, QString *why = nullptr);

    // Text of the first direct child element of root named key; an invalid
    // QVariant when there is none.
    static QVariant getValue(const QDomElement &root, const QString &key);

    // The record of one Contact document; content is the decoded file.
    static QProvider::transactionInfo makeRecord(const QDomElement &root, const QString &content);
    // The record of a Contact file's bytes (Windows-1251); nothing, with why
    // telling, when they are no transfer.
    static std::optional<QProvider::transactionInfo> readRecord(const QByteArray &bytes, QString *why = nullptr);

    // The task texts the print slots write; empty when the XML is unusable,
    // and for a fiscal task the register must not take (an amount that is 0,
    // negative, too large or not a number), refusal then telling the cashier why.
    QString saleTaskText(const QString &xml, bool isFiskal, bool isReturn, QString *refusal = nullptr);
    QString slipPage(const QString &xml, const QString &fMark, const QString &fNum);

signals:
    void sigStoreNewTransaction(QVariant data);
    void sigErrorMessage(QString msg); // declared for the worker's relay; not emitted
    void finished();
    // Task delivery problems the export reports itself (title, message).
    void sigShowMessageInTray(QString title, QString message);

public slots:
    // Both tell what became of the task; Failed when the XML is unusable,
    // the fiscal task is refused (the reason in the result) or the file could
    // not be made.
    TaskExport::Result printSaleCheck(QString xml, bool isFiskal, bool isReturn, QString fName);
    TaskExport::Result printSlipSaleCheck(QString xml, QString fMark, QString fNum, QString fName);
    void scan();

private:
    struct Amounts;
    struct Entry;
    // A file found unusable, as it was when last read.
    struct Unusable {
        qint64 size = -1;
        QDateTime modified;
        QElapsedTimer unchanged; // since it was last read
        QString why;
        bool told = false;
    };

    // A file the folder's pass read and took; deleted once the pass's rows are kept.
    struct Taken {
        QString path;
        QVariant record;
    };
    // What a pass left of one file.
    enum class Left {
        Settled,  // taken, or nothing to do until it changes or a scan comes
        Unsettled // read as no transfer, or not opened: may still be being written
    };

    // One pass over the folder; tell: of files that cannot be opened (the scan).
    void takeFolder(bool tell);
    Left takeFile(const QFileInfo &entry, bool tell);
    // Reads one file and stores its record; the file stays.
    FileResult storeFile(const QString &path, QString *why, QVariant *record);
    void finishPass();
    void watchPath(const QString &path);
    void watchFiles(const QDir &dir);
    void setAside(const QFileInfo &entry, Unusable &file);

    Amounts readAmounts(const QDomElement &root) const;
    QList<Entry> bodyEntries(const QDomElement &root, const Amounts &a) const;
    TaskExport::Result writeTask(const char *signature, const QString &xml, bool isFiskal,
                                 const QString &fName, const QString &task);

    std::unique_ptr<XSettings> m_ownSettings;
    std::unique_ptr<TaskExport> m_ownExport;
    XSettings *m_settings;
    TaskExport *m_export;
    StoreFunction m_store;
    std::function<bool()> m_begin;
    std::function<bool()> m_commit;
    int m_quietMs = defaultQuietMs;
    QHash<QString, Unusable> m_unusable; // by file name
    // Files that could not be opened, by name: since when, and whether told (once).
    struct Unreadable {
        QElapsedTimer since;
        bool told = false;
    };
    QHash<QString, Unreadable> m_unreadable;

    // The pass under way.
    bool m_passing = false;
    enum class Transaction { None, Open, Refused };
    Transaction m_transaction = Transaction::None;
    QList<Taken> m_taken;

    QFileSystemWatcher *m_watcher = nullptr;
    QString m_unwatched;   // a folder the watcher refused, told once
    QTimer m_changed;      // the folder changed: a pass soon (changes come in bursts)
    QTimer m_settle;       // files still being written: a pass again
};
