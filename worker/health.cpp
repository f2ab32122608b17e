/*
 * Keeps one entry per light and turns reports into levels. report() counts Failure reports in a
 * row, keeps a trouble's start while the same kind and reason go on, and emits changed only when
 * level, reason, detail or start moved, plus sigNotice when a light turns red or comes back to
 * green from red. reportUntaken() grades the age of the oldest untaken task into a print server
 * report. post() and postUntaken() queue both calls onto this object's thread.
 */
#include "worker/health.h"

#include <QMetaObject>

namespace {

// Times from today show hours and minutes alone; any other day adds the day and month.
QString sinceText(const QDateTime &at)
{
    return at.date() == QDate::currentDate() ? at.toString(QStringLiteral("hh:mm"))
                                             : at.toString(QStringLiteral("dd.MM hh:mm"));
}

} // namespace

Health::Health(QObject *parent)
    : QObject(parent)
{
    // Every light starts Off with the no-data reason until its first report arrives.
    for (Entry &e : m_entries)
        e.reason = QStringLiteral("нет сведений");
}

QString Health::title(Light light)
{
    switch (light) {
    case Light::Unistream:
        return QStringLiteral("БД Unistream");
    case Light::Contact:
        return QStringLiteral("Папка Contact");
    case Light::Delivery:
        return QStringLiteral("Доставка заданий");
    case Light::PrintServer:
        return QStringLiteral("Сервер печати");
    case Light::Journal:
        return QStringLiteral("Журнал");
    }
    return QString();
}

QString Health::toolTip(Light light) const
{
    const Entry &e = entry(light);
    QString text = e.reason;
    if (e.since.isValid())
        text += QStringLiteral(" с %1").arg(sinceText(e.since));
    if (!e.detail.isEmpty())
        text += QStringLiteral(": ") + e.detail;
    return text;
}

void Health::report(Light light, const Report &r)
{
    Entry &e = m_entries[size_t(light)];
    const Entry before = e;
    // Any other kind ends the run, so Failure, Ok, Failure gives yellow again and not red.
    e.failures = r.kind == Report::Failure ? e.failures + 1 : 0;
    switch (r.kind) {
    case Report::Off:
        e.level = Level::Off;
        break;
    case Report::Ok:
        e.level = Level::Green;
        break;
    case Report::Warning:
        e.level = Level::Yellow;
        break;
    case Report::Failure:
        // Once may be a moment's glitch; twice in a row is not.
        e.level = e.failures > 1 ? Level::Red : Level::Yellow;
        break;
    case Report::Alarm:
        e.level = Level::Red;
        break;
    }
    // The same trouble goes on: its start stays.
    const bool goesOn = before.kind == r.kind && before.reason == r.reason;
    // An explicit since wins; otherwise the start is kept while the same trouble goes on, and
    // otherwise it is now.
    e.since = r.since.isValid() ? r.since : goesOn ? before.since : QDateTime::currentDateTime();
    e.kind = r.kind;
    // An empty reason, whatever the kind, becomes the light's title with the all-right text.
    e.reason = r.reason.isEmpty() ? title(light) + QStringLiteral(": в порядке") : r.reason;
    e.detail = r.detail;
    if (e.level == before.level && e.reason == before.reason && e.detail == before.detail && e.since == before.since)
        return;
    emit changed(light);
    // Only edges are announced: into red, or from red straight to green; yellow to green and red
    // to yellow emit no notice.
    if (e.level == Level::Red && before.level != Level::Red)
        emit sigNotice(QDateTime::currentDateTime(), 0, toolTip(light));
    else if (e.level == Level::Green && before.level == Level::Red)
        emit sigNotice(QDateTime::currentDateTime(), 0, QStringLiteral("%1: снова в порядке").arg(title(light)));
}

void Health::reportUntaken(const QDateTime &oldest, qint64 answerWaitMs, const QDateTime &now)
{
    Report r;
    if (oldest.isValid()) {
        const qint64 age = oldest.msecsTo(now);
        r.reason = QStringLiteral("Сервер печати не забирает задания");
        r.detail = QStringLiteral("самое старое ждёт %1 мин").arg(age / 60000);
        r.since = oldest;
        // The comparisons are strict: with a 180000 ms wait and a 60000 ms warning age, 90 s gives
        // Warning, 200 s gives Alarm, and 30 s falls back to a plain Ok.
        if (age > answerWaitMs)
            r.kind = Report::Alarm;
        else if (age > m_untakenWarnMs)
            r.kind = Report::Warning;
        else
            r = Report();
    }
    if (r.kind == Report::Ok)
        r.reason = QStringLiteral("Сервер печати забирает задания");
    report(Light::PrintServer, r);
}

void Health::post(Light light, const Report &r)
{
    // The lambda holds its own copies of light and r, so the caller's report may be gone before it
    // runs.
    QMetaObject::invokeMethod(this, [this, light, r] { report(light, r); }, Qt::QueuedConnection);
}

void Health::postUntaken(const QDateTime &oldest, qint64 answerWaitMs)
{
    QMetaObject::invokeMethod(this, [this, oldest, answerWaitMs] { reportUntaken(oldest, answerWaitMs); },
                              Qt::QueuedConnection);
}
