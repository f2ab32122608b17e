/*
 * Runs the steps round and round on one single-shot timer: each timeout runs one step and rearms
 * the timer with that step's pause, so the thread's event loop never blocks.
 */
#include "worker/scanloop.h"

ScanLoop::ScanLoop(QVector<Step> steps, QObject *parent)
    : QObject(parent)
    , m_steps(std::move(steps))
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ScanLoop::next);
}

void ScanLoop::start()
{
    if (m_running || m_steps.isEmpty())
        return;
    m_running = true;
    m_stopping = false;
    m_index = 0;
    m_pause.start(0);
}

void ScanLoop::stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    if (m_pause.isActive())
        m_pause.start(0);
}

void ScanLoop::next()
{
    // A stop is only honoured at the end of a cycle, so the steps left after stop() still run,
    // each with a zero pause.
    if (m_index == m_steps.size()) {
        m_index = 0;
        emit cycleDone();
        if (m_stopping) {
            m_running = false;
            emit stopped();
            return;
        }
    }
    const Step &step = m_steps.at(m_index++);
    step.work();
    // stop() may have come during the work (FTP waits run the thread's events).
    m_pause.start(m_stopping ? 0 : step.pauseMs);
}
