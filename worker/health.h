#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>

// What the cashier sees of the program's parts at a glance: one light per
// part, with why and since when. Fed by what the worker's threads already
// do (the bank database scan, the Contact scan, task delivery, the answer
// scan of the receipt log, the journal); nothing here asks a server itself.
// Lives on the window's thread; post() and postUntaken() may be called from
// any thread.
class Health : public QObject
{
    Q_OBJECT
public:
    enum class Light { Unistream, Contact, Delivery, PrintServer, Journal };
    Q_ENUM(Light)
    static constexpr int lightCount = 5;
    enum class Level { Off, Green, Yellow, Red };
    Q_ENUM(Level)

    // What one look of a worker step found.
    struct Report {
        enum Kind {
            Off,     // not in use: grey
            Ok,      // green
            Warning, // yellow for as long as it lasts
            Failure, // yellow the first time, red once it is seen again
            Alarm,   // red at once
        };
        Kind kind = Ok;
        QString reason; // what is wrong (or right), e.g. "Нет связи с БД Unistream"
        QString detail; // the error text, if any
        QDateTime since; // when it began, when known better than by the first report
    };

    struct Entry {
        Level level = Level::Off;
        Report::Kind kind = Report::Off;
        QString reason;
        QString detail;
        QDateTime since;
        int failures = 0; // Failure reports in a row
    };

    // The age of an untaken task that turns the print server's light yellow;
    // red comes with the answer wait (Other/answerWaitMinutes).
    static constexpr qint64 defaultUntakenWarnMs = 60000;

    explicit Health(QObject *parent = nullptr);

    void setUntakenWarnMs(qint64 ms) { m_untakenWarnMs = ms; }

    static QString title(Light light); // "БД Unistream", ...
    const Entry &entry(Light light) const { return m_entries[size_t(light)]; }
    Level level(Light light) const { return entry(light).level; }
    // "Нет связи с БД Unistream с 12:03: <error text>"
    QString toolTip(Light light) const;

    void report(Light light, const Report &report);
    // The oldest delivered fiscal task the print server has not taken (null:
    // none) against the answer wait, at now.
    void reportUntaken(const QDateTime &oldest, qint64 answerWaitMs,
                       const QDateTime &now = QDateTime::currentDateTime());

    // The same from any thread: queued to this object's thread.
    void post(Light light, const Report &report);
    void postUntaken(const QDateTime &oldest, qint64 answerWaitMs);

signals:
    void changed(Health::Light light);
    // A light turned red, or back to green from red: for the event panel.
    void sigNotice(QDateTime at, quint64 trId, QString message);

private:
    std::array<Entry, lightCount> m_entries;
    qint64 m_untakenWarnMs = defaultUntakenWarnMs;
};
