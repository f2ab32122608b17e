// Building a fiscal sale task from one transfer as the database hands it over
// (Windows-1251 texts seen as Latin-1): text clean-up, amount conversion,
// receipt lines, wrapping and the command sequence. Goal: 20 µs or less per task.
// The floor, timed in the same run: joining the finished lines.
#include "core/kkmcommands.h"

#include <QTextCodec>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Holds one transfer's fields as strings, in the form the database returns them; every text field
// except id, amount and commission goes through asDb.
struct Row {
    QString id, amount, commission, currency, countryFrom, senderFirst, senderMiddle, senderLast,
        countryTo, receiverFirst, receiverMiddle, receiverLast, control, comment;
};

QString asDb(const char *utf8)
{
    // Encodes the UTF-8 literal into Windows-1251 bytes, then reads each byte as one Latin-1
    // character. The result has the raw code page bytes as characters, the form the
    // Kkm::cleanDbText calls in buildSaleTask are given.
    return QString::fromLatin1(QTextCodec::codecForName("Windows-1251")->fromUnicode(QString::fromUtf8(utf8)));
}

Row sampleRow()
{
    return {QStringLiteral("1234567"), QStringLiteral("123456.78"), QStringLiteral("1234.57"),
            asDb("RUB"), asDb("Российская Федерация"), asDb("Иван"), asDb("Иванович"),
            asDb("Иванов"), asDb("Республика Казахстан"), asDb("Пётр"), asDb("Петрович"),
            asDb("Петров; \"ООО Ромашка\""), asDb("123-456-789"), asDb("Оплата по договору № 15")};
}

QString buildSaleTask(const Row &row, const QStringList &conditions)
{
    // Unparsable amounts become 0 through value_or rather than stopping the task.
    const qint64 amountK = Kkm::convStringToKop(row.amount).value_or(0);
    const qint64 commissionK = Kkm::convStringToKop(row.commission).value_or(0);
    // The agent's share is 1.5 % of the amount. For 123456.78, amountK is 12345678, and 12345678 /
    // 100.0 × 1.5 / 100 gives 1851.8517. QString::number keeps six significant digits, so the text
    // is "1851.85", which converts to 185185.
    const qint64 agentK = Kkm::convStringToKop(QString::number(amountK / 100.0 * 1.5 / 100)).value_or(0);
    // With the sample row: 12345678 + 123457 + 185185 = 12654320.
    const qint64 totalK = amountK + commissionK + agentK;
    const QString cur = Kkm::cleanDbText(row.currency);

    Kkm::Receipt r;
    r.width = 34;
    r.taxGroup = 4;
    r.lines = QStringList{
        QStringLiteral("КАССОВЫЙ ЧЕК № %1").arg(row.id), QStringLiteral("Дата перевода:"),
        QStringLiteral(" 01.05.2024"), QStringLiteral("Сумма денежного перевода:"),
        QStringLiteral(" %1%2").arg(row.amount, cur), QStringLiteral("Комиссия за перевод:"),
        QStringLiteral(" %1 %2").arg(row.commission, cur), QStringLiteral("Комиссия агента:"),
        QStringLiteral(" %1 %2").arg(Kkm::receiptAmount(agentK / 100.0), cur),
        QStringLiteral("ИТОГО: %1 %2").arg(Kkm::receiptAmount(totalK / 100.0), cur),
        QStringLiteral("ОПЕРАЦИЯ:"),
        QStringLiteral(" Стандартный денежный перевод между физическими лицами"),
        QStringLiteral("ОСНОВАНИЕ:"), QStringLiteral(" %1").arg(Kkm::cleanDbText(row.comment)),
        QStringLiteral("СТРАНА: %1").arg(Kkm::cleanDbText(row.countryFrom)),
        QStringLiteral("Отправитель:"),
        QStringLiteral(" %1 %2 %3").arg(Kkm::cleanDbText(row.senderLast), Kkm::cleanDbText(row.senderFirst),
                                        Kkm::cleanDbText(row.senderMiddle)),
        QStringLiteral("Получатель:"),
        QStringLiteral(" %1 %2 %3").arg(Kkm::cleanDbText(row.receiverLast),
                                        Kkm::cleanDbText(row.receiverFirst),
                                        Kkm::cleanDbText(row.receiverMiddle)),
        QStringLiteral("РЕГИОН ПОЛУЧЕНИЯ:"), QStringLiteral(" %1").arg(Kkm::cleanDbText(row.countryTo)),
        QStringLiteral("КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:"), QStringLiteral(" %1").arg(Kkm::cleanDbText(row.control)),
        QStringLiteral("СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ"), QString()};
    // Conditions follow the empty line that ends the fixed text. They are nine strings: eight
    // copies of the sentence, plus an empty one left by the final newline in the split.
    r.lines += conditions;
    r.items = {{Kkm::itemTransfer, amountK},
               {Kkm::itemSystemCommission, commissionK},
               {Kkm::itemAgentCommission, agentK}};
    return Kkm::saleFiscalTask(r);
}

// The floor: the finished task's lines, already decoded, cleaned and
// wrapped, only put together, which any way of building the task must do.
QString joinReadyLines(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

void BM_FiscalSaleTask(benchmark::State &state)
{
    const Row row = sampleRow();
    // Eight lines of conditions text, a typical length.
    const QStringList conditions = QString(QStringLiteral(
        "Перевод выплачивается получателю при предъявлении документа, удостоверяющего личность.\n"))
        .repeated(8).split(QLatin1Char('\n'));
    // Built once, outside the loop, so the floor joins exactly the lines of a finished task.
    const QStringList readyLines = buildSaleTask(row, conditions).split(QLatin1Char('\n'));
    double programNs = 0, floorNs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // DoNotOptimize keeps the unused result from being optimized away.
        benchmark::DoNotOptimize(buildSaleTask(row, conditions));
        const auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(joinReadyLines(readyLines));
        const auto end = std::chrono::steady_clock::now();
        // Both spans are summed over all iterations, so the ratio below compares total build time
        // with total join time.
        programNs += std::chrono::duration<double, std::nano>(middle - start).count();
        floorNs += std::chrono::duration<double, std::nano>(end - middle).count();
        // Only the build span counts as the iteration's time; the join is timed separately for the
        // floor counter.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    // Average join time per iteration, in microseconds.
    state.counters["floor_us"] = floorNs / 1000.0 / double(state.iterations());
    state.counters["ratio"] = programNs / floorNs;
    state.SetLabel("goal <= 20 us");
}
BENCHMARK(BM_FiscalSaleTask)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace

// Uses the library's own main, with no QCoreApplication; the code only needs QTextCodec and string
// work.
BENCHMARK_MAIN();
