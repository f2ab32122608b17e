/*
 * Checks that QProvider::transactionInfo, once registered, is known to the meta-type system by its
 * name and reaches another thread intact over queued connections. A RecordSource on a worker
 * thread emits one record twice: wrapped in a QVariant, and as a typed argument. The first arrives
 * through a functor connection. The second arrives through a string-based SIGNAL/SLOT connection
 * that deliver() passes on as delivered(). Every field that arrives is then compared with
 * sample().
 */
#include "core/qprovider.h"

#include <QThread>
#include <QtTest>

// Emits a record from whatever thread it lives in, the way a source does.
class RecordSource : public QObject
{
    Q_OBJECT
public:
    // Set before the object moves to the worker thread; emitRecord reads it there.
    QProvider::transactionInfo record;
public slots:
    void emitRecord()
    {
        emit sigStoreNewTransaction(QVariant::fromValue(record));
        emit sigRecord(record);
    }
signals:
    void sigStoreNewTransaction(QVariant info);
    void sigRecord(QProvider::transactionInfo info);
};

class TestRecord : public QObject
{
    Q_OBJECT

    static QProvider::transactionInfo sample()
    {
        QProvider::transactionInfo r;
        r.command = QStringLiteral("pm;ЧЕК#kkm_br#;\nb;0;;1;");
        // The largest quint64, so a narrower or signed copy along the way would change it.
        r.tr_id = Q_UINT64_C(18446744073709551615);
        r.summa = 1065.5;
        r.fio_from_to = QStringLiteral("Иванов И И (A) -> Петров П П (B)");
        r.alter_control = QStringLiteral("123-456");
        r.country_from_to = QStringLiteral("A -> B");
        r.datetime = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 30));
        r.provider = QStringLiteral("Contact");
        r.operation = QStringLiteral("Оплата услуг");
        return r;
    }

    // A failing QCOMPARE here returns from this helper only, but QtTest still records the failure
    // against the calling test.
    static void compare(const QProvider::transactionInfo &a, const QProvider::transactionInfo &b)
    {
        QCOMPARE(a.command, b.command);
        QCOMPARE(a.tr_id, b.tr_id);
        QCOMPARE(a.summa, b.summa);
        QCOMPARE(a.fio_from_to, b.fio_from_to);
        QCOMPARE(a.alter_control, b.alter_control);
        QCOMPARE(a.country_from_to, b.country_from_to);
        QCOMPARE(a.datetime, b.datetime);
        QCOMPARE(a.provider, b.provider);
        QCOMPARE(a.operation, b.operation);
    }

private slots:
    void registeredByName()
    {
        QProvider::registerMetaType();
        QProvider::registerMetaType(); // repeated calls are harmless
        QCOMPARE(QMetaType::type("QProvider::transactionInfo"),
                 qMetaTypeId<QProvider::transactionInfo>());
    }

    void crossesThreadsQueued()
    {
        QProvider::registerMetaType();
        // Declared before source, so source is destroyed first, after the thread has been stopped.
        QThread thread;
        RecordSource source;
        source.record = sample();
        source.moveToThread(&thread);

        QVariant viaVariant;
        QProvider::transactionInfo viaType;
        bool typeArrived = false;
        connect(&source, &RecordSource::sigStoreNewTransaction, this,
                [&](const QVariant &v) { viaVariant = v; }, Qt::QueuedConnection);
        // String-based connection: needs the registered type name.
        QVERIFY(connect(&source, SIGNAL(sigRecord(QProvider::transactionInfo)), this,
                        SLOT(deliver(QProvider::transactionInfo)), Qt::QueuedConnection));
        connect(this, &TestRecord::delivered, this, [&](const QProvider::transactionInfo &r) {
            viaType = r;
            typeArrived = true;
        });

        thread.start();
        QMetaObject::invokeMethod(&source, "emitRecord", Qt::QueuedConnection);
        // Spins this thread's event loop until both queued deliveries have run, or fails after
        // QTRY_VERIFY's default timeout.
        QTRY_VERIFY(typeArrived && viaVariant.isValid());
        thread.quit();
        QVERIFY(thread.wait(5000));

        QCOMPARE(viaVariant.userType(), qMetaTypeId<QProvider::transactionInfo>());
        compare(viaVariant.value<QProvider::transactionInfo>(), sample());
        compare(viaType, sample());
    }

public slots:
    void deliver(QProvider::transactionInfo r) { emit delivered(r); }

signals:
    void delivered(QProvider::transactionInfo r);
};

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
