#include "platform/secretstore.h"

#include "core/secretstore.h"

#ifdef TELVIR_HAVE_QTKEYCHAIN
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <functional>

#include <qt5keychain/keychain.h>

#include <memory>
#endif

namespace Platform {

#ifdef TELVIR_HAVE_QTKEYCHAIN

namespace {

// Every entry of the program is under this service, keyed "Group/name".
const QString kService = QStringLiteral("telvir");

// QtKeychain runs its jobs one at a time through an object that lives in the
// thread of the first job, and finishes them through that thread's event
// loop. Jobs therefore all run in this one thread of their own: no caller's
// event loop (the GUI's, a worker's) is entered or needed, and a caller on
// any thread just waits, bounded, for the answer.
QObject *storeThread()
{
    static QObject *inThread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("secret store"));
        auto *o = new QObject;
        o->moveToThread(t);
        t->start();
        // Before the application object goes, while the thread can still end cleanly.
        qAddPostRoutine([] {
            QThread *t = storeThread()->thread();
            t->quit();
            t->wait();
        });
        return o;
    }();
    return inThread;
}

// What one job answered; shared with the job, which may outlive a caller that stopped waiting.
struct Answer
{
    QSemaphore done;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs the job that make() creates in the store's thread; false when it gave no answer in time.
bool run(const std::function<QKeychain::Job *()> &make, const std::shared_ptr<Answer> &answer, int timeoutMs)
{
    QMetaObject::invokeMethod(storeThread(), [make, answer] {
        QKeychain::Job *job = make();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, [answer](QKeychain::Job *j) {
            answer->error = j->error();
            answer->errorString = j->errorString();
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
                answer->text = read->textData();
            answer->done.release();
        });
        job->start();
    }, Qt::QueuedConnection);
    return answer->done.tryAcquire(1, timeoutMs);
}

QString noAnswer(int timeoutMs)
{
    return QStringLiteral("нет ответа за %1 с").arg(timeoutMs / 1000.0);
}

} // namespace

void useSecretStore(int timeoutMs)
{
    storeThread();
    SecretStore::Backend backend;
    backend.read = [timeoutMs](const QStringList &names, QHash<QString, QString> &found, QString &why) {
        for (const QString &name : names) {
            auto answer = std::make_shared<Answer>();
            const bool answered = run([name] {
                auto *job = new QKeychain::ReadPasswordJob(kService);
                job->setKey(name);
                return job;
            }, answer, timeoutMs);
            if (!answered) {
                why = noAnswer(timeoutMs);
                return false;
            }
            if (answer->error == QKeychain::EntryNotFound)
                continue;
            if (answer->error != QKeychain::NoError) {
                why = answer->errorString;
                return false;
            }
            found.insert(name, answer->text);
        }
        return true;
    };
    backend.write = [timeoutMs](const QString &name, const QString &value, QString &why) {
        auto answer = std::make_shared<Answer>();
        if (!run([name, value] {
                auto *job = new QKeychain::WritePasswordJob(kService);
                job->setKey(name);
                job->setTextData(value);
                return job;
            }, answer, timeoutMs)) {
            why = noAnswer(timeoutMs);
            return false;
        }
        why = answer->errorString;
        return answer->error == QKeychain::NoError;
    };
    backend.remove = [timeoutMs](const QString &name, QString &why) {
        auto answer = std::make_shared<Answer>();
        if (!run([name] {
                auto *job = new QKeychain::DeletePasswordJob(kService);
                job->setKey(name);
                return job;
            }, answer, timeoutMs)) {
            why = noAnswer(timeoutMs);
            return false;
        }
        why = answer->errorString;
        return answer->error == QKeychain::NoError || answer->error == QKeychain::EntryNotFound;
    };
    SecretStore::setBackend(std::move(backend));
}

bool hasSecretStore()
{
    return true;
}

#else

void useSecretStore(int)
{
    SecretStore::Backend none;
    none.read = [](const QStringList &, QHash<QString, QString> &, QString &why) {
        why = QStringLiteral("программа собрана без хранилища паролей");
        return false;
    };
    SecretStore::setBackend(std::move(none));
}

bool hasSecretStore()
{
    return false;
}

#endif

} // namespace Platform
