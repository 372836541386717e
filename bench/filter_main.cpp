// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-filter: the station list's search over a large register. The real console (its model,
// its filter and its list view) over a temporary SQLite register of N stations in 30 rooms; each figure is
// timed against the unfiltered reload of the same list in the same run.
//
// - a keystroke: the search box's text set one character longer ("e", "es", ... "est0012"), through the
//   box's own signal, until the view has taken the new rows; the mean and the worst of the keystrokes;
// - the reload with a search set: the list read again from the register while "est0012" is in the box.

#include "BenchClock.h"
#include "BenchDatabase.h"
#include "ResultTable.h"

#include "data/Database.h"
#include "resources/Resources.h"
#include "service/StationFilter.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QLineEdit>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>

namespace {

// One pass of the event loop, so the view's own work after a change is counted.
void settle()
{
    QCoreApplication::processEvents();
}

double reloadMs(TfrmInicial& console)
{
    const std::int64_t start = BenchClock::nowNs();
    console.refreshStations();
    settle();
    return BenchClock::msBetween(start, BenchClock::nowNs());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Station list search benchmarks"));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("1,000 stations, one round (CI)."));
    const QCommandLineOption markdown(QStringLiteral("markdown"),
        QStringLiteral("Also write the table to this file."), QStringLiteral("file"));
    parser.addOptions({ quick, markdown });
    parser.process(app);
    const int count = parser.isSet(quick) ? 1000 : 10000;
    const int rounds = parser.isSet(quick) ? 1 : 5;

    kelvarinInitResources();
    MessageBox::setTestMode(true);
    BenchDatabase database(count, QStringLiteral("IP"));
    QSqlQuery rooms(Database::connection());
    if (!rooms.exec(QStringLiteral("alter table estacoes add column SALA VARCHAR(30)"))
        || !rooms.exec(QStringLiteral("update estacoes set SALA = 'Laboratório ' || (COD % 30)"))) {
        std::fprintf(stderr, "kelvarin-bench-filter: no rooms\n");
        return 1;
    }

    ConsoleOptions options;
    options.agentPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = database.folder();
    TfrmInicial console(options);
    console.FormCreate();
    console.show();
    console.setEnabled(true);
    settle();
    ResultTable table;
    if (console.rowCount() != count) {
        table.addFailure(QStringLiteral("%1 rows listed, %2 stored").arg(console.rowCount()).arg(count));
    }

    // The typed text: the name of a station, as an operator types it, letter by letter.
    const QString typed = QStringLiteral("est0012");
    QLineEdit* search = console.edPesquisa();
    double baseline = 0;
    double keystrokeSum = 0;
    double keystrokeWorst = 0;
    int keystrokes = 0;
    double filteredReload = 0;
    int shown = 0;
    for (int round = 0; round < rounds; ++round) {
        search->clear();
        settle();
        baseline += reloadMs(console);
        for (int length = 1; length <= typed.size(); ++length) {
            const std::int64_t start = BenchClock::nowNs();
            search->setText(typed.left(length));
            settle();
            const double ms = BenchClock::msBetween(start, BenchClock::nowNs());
            keystrokeSum += ms;
            keystrokeWorst = std::max(keystrokeWorst, ms);
            if (qEnvironmentVariableIsSet("KELVARIN_BENCH_VERBOSE"))
                std::fprintf(stderr, "%s: %.2f ms\n", qPrintable(typed.left(length)), ms);
            ++keystrokes;
        }
        filteredReload += reloadMs(console);
        shown = console.rowCount();
    }
    baseline /= rounds;
    filteredReload /= rounds;
    // "EST00012", "EST00120".."EST00129": every name that holds the text.
    int expected = 0;
    for (int i = 0; i < count; ++i)
        expected += BenchDatabase::nome(i).contains(QStringLiteral("EST0012"), Qt::CaseInsensitive) ? 1 : 0;
    if (shown != expected)
        table.addFailure(
            QStringLiteral("%1 rows shown for \"%2\", %3 expected").arg(shown).arg(typed).arg(expected));

    table.add(QStringLiteral("Search, one keystroke (mean)"), count, keystrokeSum / keystrokes, baseline,
        QStringLiteral("ms"),
        QStringLiteral("%1 keystrokes; worst %2 ms").arg(keystrokes).arg(keystrokeWorst, 0, 'f', 2));
    table.add(
        QStringLiteral("Search, worst keystroke"), count, keystrokeWorst, baseline, QStringLiteral("ms"));
    table.add(QStringLiteral("Reload with a search set"), count, filteredReload, baseline,
        QStringLiteral("ms"), QStringLiteral("%1 rows shown").arg(shown));
    const QString text = QStringLiteral("Baseline: the unfiltered reload of the same list, %1 ms.\n\n")
                             .arg(baseline, 0, 'f', 2)
        + table.markdown();
    std::fputs(qPrintable(text), stdout);
    if (parser.isSet(markdown)) {
        QFile file(parser.value(markdown));
        if (file.open(QIODevice::WriteOnly | QIODevice::Text))
            file.write(text.toUtf8());
    }
    for (const QString& failure : table.failures())
        std::fprintf(stderr, "kelvarin-bench-filter: %s\n", qPrintable(failure));
    return table.failures().isEmpty() ? 0 : 1;
}
