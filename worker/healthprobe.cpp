/*
 * Turns what a worker step just saw into Health reports, built on the worker's own thread.
 * unistream(), contactFolder(), delivery() and journal() each grade one finding as Off, Ok,
 * Warning or Failure, with Failure making one miss yellow and a repeat red. oldestUntaken() reads
 * the receipt log for the print server light. afterAnswers() gathers the task folder or FTP queue,
 * the print server and the journal, and hands each to Health through post() or postUntaken(),
 * which queue them onto Health's thread.
 */
#include "worker/healthprobe.h"

#include "core/xsettings.h"
#include "journal/localjournal.h"
#include "worker/threadtools.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace HealthProbe {

namespace {

// since stays null, so Health dates the trouble by its first report.
Health::Report make(Health::Report::Kind kind, const QString &reason, const QString &detail = QString())
{
    Health::Report r;
    r.kind = kind;
    r.reason = reason;
    r.detail = detail;
    return r;
}

// Why a folder the program reads and writes cannot be used; empty when it can.
QString folderFault(const QString &path)
{
    // The checks run in order and the first fault wins: a missing path reports as missing, not as
    // unreadable.
    const QFileInfo folder(path);
    if (!folder.exists())
        return QStringLiteral("нет папки %1").arg(path);
    if (!folder.isDir())
        return QStringLiteral("%1 — не папка").arg(path);
    if (!folder.isReadable())
        return QStringLiteral("нет доступа на чтение к %1").arg(path);
    if (!folder.isWritable())
        return QStringLiteral("нет доступа на запись в %1").arg(path);
    return QString();
}

} // namespace

Health::Report unistream(bool open, const QString &error)
{
    return open ? make(Health::Report::Ok, QStringLiteral("Связь с БД Unistream есть"))
                : make(Health::Report::Failure, QStringLiteral("Нет связи с БД Unistream"), error);
}

Health::Report contactFolder(XSettings &settings)
{
    const QString path = settings.getPathXmlContact();
    // A blank or all-space path means the folder is not in use, so the light is grey rather than
    // faulty.
    if (path.trimmed().isEmpty())
        return make(Health::Report::Off, QStringLiteral("Папка Contact не задана"));
    const QString fault = folderFault(path);
    if (!fault.isEmpty())
        return make(Health::Report::Failure, QStringLiteral("Папка Contact недоступна"), fault);
    const QDir rejected(path + QStringLiteral("/rejected"));
    // Only files are counted, and a missing rejected folder counts as none.
    const int aside = rejected.exists() ? rejected.entryList(QDir::Files).size() : 0;
    if (aside > 0)
        return make(Health::Report::Warning, QStringLiteral("Файлы Contact отложены как не переводы"),
                    QStringLiteral("%1 в %2; проверьте их и уберите из папки").arg(aside).arg(rejected.path()));
    return make(Health::Report::Ok, QStringLiteral("Папка Contact в порядке"));
}

Health::Report delivery(XSettings &settings, bool delivered, int waiting)
{
    // The settings are reread, so a switch between the folder and FTP takes effect at once.
    settings.readSettings();
    // With the shared folder, waiting is ignored; only whether this task was written matters.
    if (!settings.isUseFtp)
        return delivered ? make(Health::Report::Ok, QStringLiteral("Задания пишутся в общую папку"))
                         : make(Health::Report::Failure, QStringLiteral("Задание не записано в общую папку"),
                                settings.path);
    if (!delivered)
        return make(Health::Report::Failure, QStringLiteral("Нет связи с FTP"),
                    QStringLiteral("%1:%2, ждут отправки: %3").arg(settings.vFtpHost).arg(settings.vFtpPort).arg(waiting));
    // Delivered, but tasks are still staged: yellow until the queue empties.
    if (waiting > 0)
        return make(Health::Report::Warning, QStringLiteral("Задания ждут отправки на FTP"),
                    QStringLiteral("ждут отправки: %1").arg(waiting));
    return make(Health::Report::Ok, QStringLiteral("Задания уходят на FTP"));
}

Health::Report journal(LocalJournal &journal)
{
    if (!journal.openLocalDB())
        return make(Health::Report::Failure, QStringLiteral("Журнал не открывается"), LocalJournal::databasePath());
    // The write lock tells what a write would meet, and writes nothing.
    QSqlQuery q(QSqlDatabase::database(journal.connectionName(), false));
    // BEGIN IMMEDIATE takes SQLite's write lock without writing; it fails while another connection
    // holds the lock, and ROLLBACK gives the lock back.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return make(Health::Report::Failure, QStringLiteral("Журнал не принимает записи"), q.lastError().text());
    q.exec(QStringLiteral("ROLLBACK"));
    return make(Health::Report::Ok, QStringLiteral("Журнал открыт и принимает записи"));
}

QDateTime oldestUntaken(LocalJournal &journal)
{
    // A journal that does not open, a failed query or no row all give a null time, which
    // reportUntaken reads as no untaken task.
    if (!journal.openLocalDB())
        return QDateTime();
    QSqlQuery q(QSqlDatabase::database(journal.connectionName(), false));
    // Only the fiscal tasks the answer scan follows (a transfer's newest) are
    // seen taken; an older one sent again is nobody's to wait for.
    if (!q.exec(QStringLiteral("SELECT min(delivered) FROM receipts WHERE kind IN ('sale','return') "
                               "AND state IN ('delivered','overdue') AND taken IS NULL AND delivered IS NOT NULL "
                               "AND task IN (SELECT fiskal_check_fname FROM transactions "
                               "WHERE fiskal_check_fname <> '')"))
        || !q.next())
        return QDateTime();
    // delivered is stored as ISO text with milliseconds; text that does not parse also gives a
    // null time.
    return QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
}

void afterAnswers(Health &health, ThreadTools &tools, qint64 answerWaitMs)
{
    XSettings &settings = tools.settings;
    settings.readSettings();
    // The local folder is checked directly; with FTP the light is set here only when the queue is
    // empty, and otherwise it stays as the last delivery try left it.
    if (!settings.isUseFtp) {
        // A missing folder is made with the next task.
        const QString fault = QFileInfo::exists(settings.path) ? folderFault(settings.path) : QString();
        // An existing but unusable folder is a Failure; otherwise delivery(settings, true, 0)
        // gives the folder's Ok.
        health.post(Health::Light::Delivery,
                    fault.isEmpty() ? delivery(settings, true, 0)
                                    : make(Health::Report::Failure,
                                           QStringLiteral("Задания не пишутся в общую папку"), fault));
    } else if (tools.exporter.waitingCount() == 0) {
        // Nothing waits: the last try, if any, delivered everything.
        health.post(Health::Light::Delivery, delivery(settings, true, 0));
    }
    // The print server light and then the journal light, both queued to Health's thread.
    health.postUntaken(oldestUntaken(tools.journal), answerWaitMs);
    health.post(Health::Light::Journal, journal(tools.journal));
}

} // namespace HealthProbe
