#pragma once

// What every fuzz target shares: its set-up, the folder settings are read
// from, and how it reports a broken rule.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

// An empty folder of this process's own (removed at a normal end).
inline QTemporaryDir &workDir()
{
    static QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("telvir-fuzz-XXXXXX")));
    return dir;
}

// Once per process, from LLVMFuzzerInitialize. The readers log every input:
// messages are dropped, or the run would go at the speed of the log.
inline void init()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    if (!workDir().isValid()) {
        std::fprintf(stderr, "fuzz: no working folder in %s\n", qPrintable(QDir::tempPath()));
        std::abort();
    }
}

// Settings are read from the working folder: while one of these lives, it
// is workDir(), so that no settings file of the folder the fuzzer was
// started in is read or written. A crash meanwhile writes its input to a
// relative -artifact_prefix from here: scripts/fuzz gives an absolute one.
class InWorkDir
{
public:
    InWorkDir()
        : m_previous(QDir::currentPath())
    {
        if (!QDir::setCurrent(workDir().path()))
            std::abort();
    }
    ~InWorkDir() { QDir::setCurrent(m_previous); }
    InWorkDir(const InWorkDir &) = delete;
    InWorkDir &operator=(const InWorkDir &) = delete;

private:
    QString m_previous;
};

// A rule of the reader that the input broke: abort, so that libFuzzer
// reports the input as a crash.
inline void check(bool ok, const char *rule, const QString &detail = QString())
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz: broken: %s\n%s\n", rule, qUtf8Printable(detail));
    std::abort();
}

} // namespace FuzzSupport
