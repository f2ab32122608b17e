/*
 * Turns print requests into receipt tasks through the Unistream or Contact provider, with each
 * receipt begun in the journal's receipt log before its task is written. request() drops a
 * duplicate of a request still queued and runs the queue one dispatch at a time. dispatch() begins
 * the receipt, has the provider write the task, then finishes the receipt as Refused, Failed,
 * Waiting or Delivered and sends a notice. m_unfinished holds receipts the journal would not
 * finish and m_unrecorded holds requests it would not begin; retryPending() runs both again, along
 * with failed automatic receipts. cancel() withdraws a row's receipt.
 */
#include "worker/printdispatcher.h"

#include "core/logsignatures.h"
#include "delivery/taskexport.h"
#include "sources/contact/qcontactprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "worker/threadtools.h"

#include <QDebug>

#include <algorithm>
#include <limits>


// Either provider pointer may be null; dispatch then treats requests for that provider as coming
// from an unknown source.
PrintDispatcher::PrintDispatcher(ThreadTools &tools, QUnistreamProvider *unistream, QContactProvider *contact,
                                 QObject *parent)
    : QObject(parent)
    , m_tools(tools)
    , m_unistream(unistream)
    , m_contact(contact)
{
}

void PrintDispatcher::request(const Request &request)
{
    // A duplicate has the same kind, row and fiscal flag, so a fiscal receipt and a copy of the
    // same row both pass.
    for (const Request &other : qAsConst(m_queue)) {
        // A double click: the row is marked printed only once its task is
        // out, so the window could not ask whether to print it again.
        if (other.kind == request.kind && other.id == request.id && other.isFiskal == request.isFiskal) {
            qWarning() << LogSig::requestPrint << "row" << request.id
                       << "the same receipt is already being sent, request dropped";
            emit sigNotice(request.trId,
                           QStringLiteral("Чек по переводу №%1 уже отправляется").arg(request.trId));
            return;
        }
    }
    m_queue.append(request);
    // A call made while a dispatch runs only queues its request, and the loop below picks it up.
    if (m_queue.size() > 1)
        return; // the dispatch in flight runs it when done
    while (!m_queue.isEmpty()) {
        // The request stays in m_queue until its dispatch returns, so a repeat arriving meanwhile
        // is dropped above.
        dispatch(m_queue.first());
        m_queue.removeFirst();
    }
}

QString PrintDispatcher::sourceText() const
{
    // The source follows whichever provider this dispatcher holds, checking Unistream first.
    return providerText(m_unistream ? Provider::Unistream : Provider::Contact);
}

void PrintDispatcher::retryPending()
{
    ThreadTools &t = m_tools;
    QList<Unfinished> unfinished;
    // Swapped out first, so an entry that fails again lands in the fresh m_unfinished and is not
    // looped over again here.
    unfinished.swap(m_unfinished);
    for (const Unfinished &u : qAsConst(unfinished)) {
        if (!t.journal.finishReceipt(u.receiptId, u.state, u.task))
            m_unfinished.append(u);
    }
    QList<Request> again;
    again.swap(m_unrecorded);
    // again marks a retry, so dispatch does not repeat its journal-busy notice; a request that
    // fails again goes back into m_unrecorded.
    for (Request r : qAsConst(again)) {
        r.again = true;
        request(r);
    }
    // Failed automatic receipts of this source are sent again; their receiptId goes to
    // beginReceipt and makes dispatch skip the first-failure notice.
    for (const LocalJournal::Receipt &failed : t.journal.failedAutomaticReceipts(sourceText())) {
        LocalJournal::PrintRow row;
        // A receipt whose transfer row cannot be read is skipped this time.
        if (!t.journal.getPrintRow(failed.transactionId, &row))
            continue;
        Request r;
        r.kind = failed.kind == QLatin1String("return") ? Receipt::Return : Receipt::Sale;
        r.id = failed.transactionId;
        r.trId = row.trId;
        r.isFiskal = true;
        r.provider = row.provider;
        r.automatic = true;
        r.receiptId = failed.id;
        request(r);
    }
}

void PrintDispatcher::cancel(int id)
{
    using State = LocalJournal::ReceiptState;
    ThreadTools &t = m_tools;
    LocalJournal::PrintRow row;
    t.journal.getPrintRow(id, &row);
    const quint64 trId = row.trId;
    const QList<LocalJournal::Receipt> all = t.journal.receipts(id);
    // Walks the row's receipts from the last backwards; the first one the print server took stops
    // the walk, and the first cancellable one is cancelled.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        // Untaken means the task went out, as Delivered or Overdue, but has no taken time.
        const bool untaken = (it->state == State::Delivered || it->state == State::Overdue) && !it->taken.isValid();
        // A taken receipt stops the walk even when an older receipt could still be cancelled.
        if ((it->state == State::Taken || it->state == State::Overdue) && it->taken.isValid()) {
            // The register may have printed it: only its fiscal data can follow.
            emit sigNotice(trId, QStringLiteral("Чек по переводу №%1 не отменён: сервер печати уже взял задание")
                                     .arg(trId));
            return;
        }
        // Any other state, answered or cancelled for example, is passed over for the receipt
        // before it.
        if (it->state != State::Failed && it->state != State::Refused && it->state != State::Waiting && !untaken)
            continue;
        QString message = QStringLiteral("Чек по переводу №%1 отменён").arg(trId);
        // Failed and Refused receipts wrote no task and go straight to Cancelled; a waiting or
        // untaken task must first be withdrawn from the export.
        if (it->state == State::Waiting || untaken) {
            // Only a task taken back before the print server has it can never print.
            switch (t.exporter.withdraw(it->task)) {
            case TaskExport::Withdrawal::Withdrawn:
                message += QStringLiteral(": задание удалено и не будет напечатано");
                break;
            case TaskExport::Withdrawal::Gone:
                // Gone means the print server already has the task; the journal notes the task's
                // progress before the not-cancelled notice.
                t.journal.noteTaskProgress(it->task, false, std::numeric_limits<qint64>::max());
                emit sigNotice(trId, QStringLiteral("Чек по переводу №%1 не отменён: сервер печати уже взял задание")
                                         .arg(trId));
                return;
            case TaskExport::Withdrawal::Unreachable:
                emit sigNotice(trId, QStringLiteral("Чек по переводу №%1 не отменён: нет связи с FTP").arg(trId));
                return;
            }
        }
        if (t.journal.setReceiptState(it->id, State::Cancelled, QStringLiteral("отменён кассиром"))) {
            // No answer is looked for any more.
            if (!it->task.isEmpty() && t.journal.getFiskalCheckFNames().contains(it->task))
                t.journal.setFiskalCheckFName(id, QString());
            // Drops this row's requests still waiting for the journal, so retryPending does not
            // send the cancelled receipt later.
            m_unrecorded.erase(std::remove_if(m_unrecorded.begin(), m_unrecorded.end(),
                                              [id](const Request &r) { return r.id == id; }),
                               m_unrecorded.end());
            emit sigNotice(trId, message);
        }
        return;
    }
    // Reached when the row has no receipts or every one was passed over.
    emit sigNotice(trId, QStringLiteral("По переводу №%1 нет чека, который можно отменить").arg(trId));
}

void PrintDispatcher::dispatch(const Request &r)
{
    ThreadTools &t = m_tools;
    const int id = r.id;
    if (!t.journal.hasTransaction(id)) {
        // Printing a vanished row would send a receipt without data.
        qWarning() << LogSig::dispatch << "no journal row" << id;
        emit sigNotice(r.trId, QStringLiteral("Запись %1 не найдена в журнале, чек не отправлен").arg(id));
        return;
    }

    static const char *const kinds[] = {"sale", "return", "slip"};
    // kinds is indexed by the kind's value, so a return gets a task name built from "return".
    const QString fName = TaskExport::newReceiptName(QLatin1String(kinds[int(r.kind)]));
    // A slip is logged as slip; a non-fiscal sale or return is logged as copy.
    const QString logKind = r.kind == Receipt::Slip || r.isFiskal ? QLatin1String(kinds[int(r.kind)])
                                                                  : QStringLiteral("copy");
    // Write-ahead: a task whose receipt the journal does not hold could go out
    // with no row marked, no "already printed?" question and no answer fetched.
    const int receiptId = t.journal.beginReceipt(id, logKind, fName, r.automatic, r.receiptId);
    // A negative id means the journal could not record the receipt, so no task is written.
    if (receiptId < 0) {
        qCritical() << LogSig::dispatch << "row" << id << "the journal cannot record the receipt, no task written";
        // One entry per kind, row and fiscal flag, so a request that fails again is not stored
        // twice.
        const bool known = std::any_of(m_unrecorded.cbegin(), m_unrecorded.cend(), [&r](const Request &o) {
            return o.kind == r.kind && o.id == r.id && o.isFiskal == r.isFiskal;
        });
        if (!known)
            m_unrecorded.append(r);
        // Told once: only for a new request that is not a retry.
        if (!known && !r.again) {
            emit sigNotice(r.trId, QStringLiteral("Чек по переводу №%1 НЕ отправлен: журнал чеков занят или "
                                                  "недоступен. Чек будет отправлен, как только журнал освободится")
                                       .arg(r.trId));
        }
        return;
    }

    // A request nobody could turn into a task must not be recorded or
    // announced as a printed receipt.
    TaskExport::Result result;
    // This stays the failure text when no held provider matches r.provider.
    QString failure = QStringLiteral("неизвестный источник перевода \"%1\"").arg(r.provider);

    const Provider provider = providerFromText(r.provider);
    if (provider == Provider::Unistream && m_unistream) {
        // Unistream receipts take the fiscal document id and mark already stored on the row.
        const QString fNum = t.journal.getFiskalDocId(id);
        const QString fMark = t.journal.getFiskalMark(id);
        switch (r.kind) {
        case Receipt::Sale:
            result = m_unistream->printSaleCheck(r.trId, r.isFiskal, false, fMark, fNum, fName);
            break;
        case Receipt::Return:
            result = m_unistream->printReturnSaleCheck(r.trId, r.isFiskal, fMark, fNum, fName);
            break;
        case Receipt::Slip:
            result = m_unistream->printSlipSaleCheck(r.trId, fMark, fNum, fName);
            break;
        }
        // Set after the call and used only when the provider fails without giving a reason.
        failure = QStringLiteral("нет данных перевода %1").arg(r.trId);
    } else if (provider == Provider::Contact && m_contact) {
        // Contact receipts are built from the command text stored with the transfer.
        const QString xml = t.journal.getCommandById(id);
        if (r.kind == Receipt::Slip) {
            const QString fNum = t.journal.getFiskalDocId(id);
            const QString fMark = t.journal.getFiskalMark(id);
            result = m_contact->printSlipSaleCheck(xml, fMark, fNum, fName);
        } else {
            result = m_contact->printSaleCheck(xml, r.isFiskal, r.kind == Receipt::Return, fName);
        }
        failure = QStringLiteral("нет данных перевода");
    }

    if (result.outcome == TaskExport::Outcome::Failed) {
        // A reason comes with a refusal by the transfer's own data, which
        // trying again cannot change; without one the database or the folder
        // failed, and an automatic receipt is tried again every cycle.
        const bool refused = !result.reason.isEmpty();
        const QString reason = refused ? result.reason : failure;
        // Finished with no task path: Refused keeps the provider's reason, and Failed keeps the
        // source's failure text.
        t.journal.finishReceipt(receiptId,
                                refused ? LocalJournal::ReceiptState::Refused : LocalJournal::ReceiptState::Failed,
                                QString(), reason);
        qWarning() << LogSig::dispatch << "row" << id << "provider" << r.provider << "no task written:" << reason;
        // An automatic receipt that merely failed is left for retryPending; only its first try,
        // with receiptId not above 0, gets a notice.
        if (r.automatic && !refused) {
            if (r.receiptId <= 0) // told once, not every cycle
                emit sigNotice(r.trId, QStringLiteral("Чек по переводу №%1 НЕ отправлен: %2. Программа будет "
                                                      "повторять попытку, пока чек не уйдёт или не будет отменён")
                                           .arg(r.trId)
                                           .arg(reason));
            return;
        }
        // Refusals and manual requests are announced every time.
        emit sigNotice(r.trId, QStringLiteral("Чек по переводу №%1 НЕ отправлен: %2").arg(r.trId).arg(reason));
        return;
    }

    // Waiting means the export staged the task for a later upload; otherwise it was delivered.
    const LocalJournal::ReceiptState state = result.outcome == TaskExport::Outcome::Waiting
        ? LocalJournal::ReceiptState::Waiting
        : LocalJournal::ReceiptState::Delivered;
    if (!t.journal.finishReceipt(receiptId, state, result.path)) {
        // The task is out; its record follows as soon as the journal lets it.
        qCritical() << LogSig::dispatch << "row" << id << "task" << result.path << "written, journal not updated yet";
        // retryPending finishes this record later with the same state and path.
        m_unfinished.append({receiptId, state, result.path});
    }
    // A staged task waiting for its upload was already announced as such by
    // the export; its path is still recorded so the answer is fetched later.
    if (result.outcome == TaskExport::Outcome::Waiting)
        return;

    QString what;
    switch (r.kind) {
    case Receipt::Sale:
        what = r.isFiskal ? QStringLiteral("Фискальный чек отправлен") : QStringLiteral("Копия чека отправлена");
        break;
    case Receipt::Return:
        what = r.isFiskal ? QStringLiteral("Фискальный чек ВОЗВРАТА отправлен")
                          : QStringLiteral("Копия чека возврата отправлена");
        break;
    case Receipt::Slip:
        what = QStringLiteral("СЛИП-ЧЕК отправлен");
        break;
    }
    // E.g. a fiscal return sent by FTP reads "Фискальный чек ВОЗВРАТА отправлен по FTP в файл"
    // followed by the path.
    emit sigNotice(r.trId, QStringLiteral("%1 %2 в файл %3")
                                  .arg(what, result.viaFtp ? QStringLiteral("по FTP") : QStringLiteral("локально"),
                                       result.path));
}
