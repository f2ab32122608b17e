#pragma once

#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

// The cycle of one source on its worker thread: each step's work, then its
// pause, in order, for ever. The pauses are timers, not nested event loops,
// so requests queued to the thread (print requests) run between the steps.
// stop() ends a pause at once; the steps left in the cycle still run, without
// pauses, then stopped() is emitted. Lives on the thread it runs on.
class ScanLoop : public QObject
{
    Q_OBJECT
public:
    struct Step {
        std::function<void()> work;
        int pauseMs = 0;
    };

    explicit ScanLoop(QVector<Step> steps, QObject *parent = nullptr);

    bool isRunning() const { return m_running; }

public slots:
    void start();
    void stop();

signals:
    void cycleDone();
    void stopped();

private:
    void next();

    QVector<Step> m_steps;
    QTimer m_pause;
    int m_index = 0;
    bool m_running = false;
    bool m_stopping = false;
};
