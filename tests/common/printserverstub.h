#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

// A stand-in for the print server, for tests. It watches task folders on disk
// (the shared folder itself, or folders under an FTP server's root), takes
// every task file ("*.txt", never a "*.txt.part" still on its way) that has
// stopped growing, checks the syntax of each command line, deletes the task
// as the real server does, and answers a fiscal task
// (one ending in "get_fiscal_mark;0;") with "<task name>.answer" beside it,
// carrying a new document number and fiscal mark.
class PrintServerStub : public QObject
{
    Q_OBJECT
public:
    struct Task {
        QString folder;     // the watched folder it was found in
        QString name;       // file name
        QStringList lines;  // command lines
        QStringList errors; // syntax faults, empty when the task is well formed
        bool fiscal = false;
        QString docId, mark; // what the answer carried (fiscal tasks)
    };

    // folders: the folders to watch (absolute paths).
    explicit PrintServerStub(const QStringList &folders, QObject *parent = nullptr);

    void start(int intervalMs = 50);
    void stop() { m_timer.stop(); }
    void poll();

    const QVector<Task> &tasks() const { return m_tasks; }
    QVector<Task> tasksNamed(const QString &prefix) const; // e.g. "sale-"
    // Whether a fiscal answer should be written (false: the task is taken but
    // left unanswered, as a server that failed to print).
    void setAnswering(bool on) { m_answering = on; }

    // Syntax faults of one command line; empty when it is well formed.
    static QString checkLine(const QString &line);
    // The answer file content for a document number and a mark.
    static QByteArray answerFor(const QString &docId, const QString &mark);

signals:
    void taskTaken(int index);

private:
    void take(const QString &folder, const QString &file);

    QStringList m_folders;
    QTimer m_timer;
    QHash<QString, qint64> m_sizes; // file -> size at the previous poll
    QVector<Task> m_tasks;
    bool m_answering = true;
    int m_nextDoc = 1001;
};
