#include "worker/printdispatcher.h"

#include "core/logsignatures.h"
#include "delivery/taskexport.h"
#include "sources/contact/qcontactprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "worker/threadtools.h"

#include <QDebug>

namespace {
const QString kTrayTitle = QStringLiteral("Уведомление");
}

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
    for (const Request &other : qAsConst(m_queue)) {
        // A double click: the row is marked printed only once its task is
        // out, so the window could not ask whether to print it again.
        if (other.kind == request.kind && other.id == request.id && other.isFiskal == request.isFiskal) {
            qWarning() << LogSig::requestPrint << "row" << request.id
                       << "the same receipt is already being sent, request dropped";
            emit sigShowMessageInTray(kTrayTitle,
                                      QStringLiteral("Чек по записи %1 уже отправляется").arg(request.id));
            return;
        }
    }
    m_queue.append(request);
    if (m_queue.size() > 1)
        return; // the dispatch in flight runs it when done
    while (!m_queue.isEmpty()) {
        dispatch(m_queue.first());
        m_queue.removeFirst();
    }
}

void PrintDispatcher::dispatch(const Request &r)
{
    ThreadTools &t = m_tools;
    const int id = r.id;
    if (!t.journal.hasTransaction(id)) {
        // Printing a vanished row would send a receipt without data.
        qWarning() << LogSig::dispatch << "no journal row" << id;
        emit sigShowMessageInTray(kTrayTitle,
                                  QStringLiteral("Запись %1 не найдена в журнале, чек не отправлен").arg(id));
        return;
    }

    static const char *const kinds[] = {"sale", "return", "slip"};
    const QString fName = TaskExport::newReceiptName(QLatin1String(kinds[int(r.kind)]));
    // A request nobody could turn into a task must not be recorded or
    // announced as a printed receipt.
    TaskExport::Result result;
    QString failure = QStringLiteral("неизвестный источник перевода \"%1\"").arg(r.provider);

    const Provider provider = providerFromText(r.provider);
    if (provider == Provider::Unistream && m_unistream) {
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
        failure = QStringLiteral("нет данных перевода %1").arg(r.trId);
    } else if (provider == Provider::Contact && m_contact) {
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
        if (!result.reason.isEmpty()) // the source refused the task and said why
            failure = result.reason;
        qWarning() << LogSig::dispatch << "row" << id << "provider" << r.provider << "no task written:" << failure;
        emit sigShowMessageInTray(kTrayTitle,
                                  QStringLiteral("Чек по записи %1 НЕ отправлен: %2").arg(id).arg(failure));
        return;
    }

    if (r.isFiskal) {
        t.journal.setFiskalCheckFName(id, result.path);
        t.journal.markCheckAsPrinted(id, r.kind == Receipt::Sale);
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
    emit sigShowMessageInTray(kTrayTitle,
                              QStringLiteral("%1 %2 в файл %3")
                                  .arg(what, result.viaFtp ? QStringLiteral("по FTP") : QStringLiteral("локально"),
                                       result.path));
}
