#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <functional>

class QDownloadManagerFTP;
class XSettings;

// Finds the cashier who made a Unistream transfer (the Unistream source
// implements it against its database); 0 when unknown.
class CashierLookup
{
public:
    virtual ~CashierLookup() = default;
    virtual int cashierIdForTransfer(quint64 trId) = 0;
};

// Writes task files for the print server: names, folders, the shared-folder
// and FTP layouts, and delivery. One object per thread; it uses that
// thread's FTP manager.
//
// Layout, with P the setting Base/path and S the subfolder:
//   shared folder: P/name
//   FTP: staged as P/ftp/S/name, uploaded as /S/name.
// A staging copy is deleted only once the task is known to be delivered;
// copies left by failed uploads are delivered by deliverPending(), oldest
// first.
//
// Exactly once: the print server takes only final names, so a task is
// written (and uploaded) as "name.part" and renamed to name when complete.
// Over FTP a lost reply must not bring a second upload: before RNFR/RNTO is
// sent, the marker P/ftp/S/name.rename-sent is written. A retry asks the
// server for /S/name.part first:
//   no marker: the local size there -> only rename; else upload again.
//   marker: gone -> delivered (the print server may have taken name
//   already); there -> rename again.
class TaskExport : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Sent,    // in the shared folder, or accepted by the FTP server
        Waiting, // staged; the upload failed and will be retried
        Failed   // the local file could not be written
    };

    // What became of a task and the path that is stored and announced for it
    // (remote form in FTP mode, the local file otherwise; empty when Failed).
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString path;
        bool viaFtp = false;
        // Failed: why the transfer's own data refuses the task, told to the cashier
        // (no reason: the database or the folder failed, and it may be tried again).
        // ("{}" keeps the three-value initialisations free of warnings.)
        QString reason{};
    };

    // settings, ftp: the thread's own (not owned); for a null one the object
    // makes its own (an FTP manager that follows the settings).
    explicit TaskExport(XSettings *settings = nullptr, QDownloadManagerFTP *ftp = nullptr,
                        QObject *parent = nullptr);
    ~TaskExport() override;

    QDownloadManagerFTP *ftp() const { return m_ftp; }
    void setCashierLookup(CashierLookup *lookup) { m_lookup = lookup; }
    // How a delivered staging copy is removed (QFile::remove unless a test
    // needs a removal that fails).
    void setRemoveFunction(const std::function<bool(QFile &)> &remove) { m_remove = remove; }

    // "command-yyyy-MM-dd_HHmmss.txt"; a second name in the same second gets
    // "-2", "-3"... before ".txt". Unique across the whole process.
    static QString newCommandName();
    // kind "sale", "return" or "slip": "<kind>-yyyy-MM-dd_hh_mm_ss_zzz.txt",
    // with the same suffix rule within one millisecond.
    static QString newReceiptName(const QString &kind);

    // Subfolder S in FTP mode (settings re-read on each call).
    QString commandSubfolder(bool onMainKkm);
    QString unistreamSubfolder(bool fiscal, quint64 trId);
    QString contactSubfolder(bool fiscal, const QString &cashierLogin);

    // Where a task goes by the current settings; name may be empty for the
    // folder itself.
    QString localPath(const QString &subfolder, const QString &name = QString());
    static QString remotePath(const QString &subfolder, const QString &name = QString());
    // The path that is stored and announced: remote form in FTP mode, the
    // local file otherwise.
    QString taskPath(const QString &subfolder, const QString &name);

    // Writes one task (and in FTP mode uploads it). signature starts every
    // log line. A caller announces the task as sent only for Outcome::Sent
    // (this object already told the cashier about the other two).
    Result writeTask(const QString &signature, const QString &subfolder, const QString &name,
                     const QByteArray &bytes);

    // The worker's register command export (X/Z report, open shift): writes
    // cmd as it is and tells the cashier where it went.
    Result printKkmCommand(const QByteArray &cmd, bool onMainKkm);

    // A register command ("x;", "z;", "open_session;") staged longer than
    // this is not sent any more: a Z report hours late would close a shift
    // at the wrong time. The cashier is told and may press again.
    static constexpr qint64 commandMaxAgeMs = 60000;

    // Uploads staging copies that earlier uploads left behind, oldest first,
    // stopping at the first failure. Returns how many were delivered.
    // Register commands older than commandMaxAgeMs are removed unsent (one
    // whose rename was sent counts as delivered if the server did it).
    // Copies the server accepted but that could not be removed are never
    // uploaded again; their removal is tried again here.
    int deliverPending();

    enum class Withdrawal {
        Withdrawn,   // removed before the print server took it: it can never print
        Gone,        // not where it was delivered: taken, or never there
        Unreachable, // the FTP server did not answer; nothing known
    };
    // Takes back a task by the path Result::path gave for it: a staged copy
    // is removed unsent; a delivered task is removed from the shared folder
    // or the server only if it is still there.
    Withdrawal withdraw(const QString &path);

    // Staged tasks still waiting for the FTP server (0 with the shared folder).
    int waitingCount();

signals:
    void sigShowMessageInTray(QString title, QString message);
    // A staged task reached the server later; path as Result::path gave it.
    void sigTaskDelivered(QString path);
    // After every try to hand tasks over (a task written, staged ones sent):
    // whether the shared folder or the FTP server took them.
    void sigDeliveryTried(bool delivered);

private:
    enum class Delivery {
        Delivered,
        Failed,   // no verdict or a failed step; the copy waits
        Withdrawn // expired and not on the print server's side: not sent
    };
    // retry: an earlier attempt may have got some way, look at the server
    // first. expired: send nothing any more, only find out whether an
    // earlier rename delivered it.
    Delivery deliverOne(const QString &signature, const QString &localFile,
                        const QString &remoteFolder, const QString &remoteFile, bool retry,
                        bool expired = false);
    // Removes a delivered staging copy, then its marker; a copy that stays
    // is remembered as delivered and keeps its marker, so no restart sends
    // it again either.
    void dropDelivered(const QString &signature, const QString &localFile);
    // deliverPending() without closing the connection; tells whether it
    // talked to the server and whether a waiting task failed again.
    int deliverWaiting(bool *usedServer = nullptr, bool *stuck = nullptr);
    void notice(const QString &message);

    XSettings *m_settings = nullptr;
    bool m_ownSettings = false;
    QDownloadManagerFTP *m_ftp = nullptr;
    CashierLookup *m_lookup = nullptr;
    std::function<bool(QFile &)> m_remove = [](QFile &file) { return file.remove(); };
};
