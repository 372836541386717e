// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-import: kelvarin-banco import against the size of the register and of the file.

#include "ImportBench.h"
#include "ResultTable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("kelvarin-banco import benchmarks"));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("Small registers and files, a few seconds (CI)."));
    const QCommandLineOption markdown(QStringLiteral("markdown"),
        QStringLiteral("Also write the table to this file."), QStringLiteral("file"));
    parser.addOptions({ quick, markdown });
    parser.process(app);

    ImportBench::Settings settings;
    settings.bancoProgram
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kelvarin-banco"));
    if (!QFileInfo(settings.bancoProgram).isExecutable()) {
        std::fprintf(stderr, "kelvarin-bench-import: %s is missing\n", qPrintable(settings.bancoProgram));
        return 1;
    }
    if (parser.isSet(quick)) {
        settings.registerSize = 5000;
        settings.manyRows = 5000;
    }

    ResultTable table;
    ImportBench::run(settings, table);
    const QString text = table.markdown();
    std::fputs(qPrintable(text), stdout);
    if (parser.isSet(markdown)) {
        QFile file(parser.value(markdown));
        if (file.open(QIODevice::WriteOnly | QIODevice::Text))
            file.write(text.toUtf8());
    }
    for (const QString& failure : table.failures())
        std::fprintf(stderr, "kelvarin-bench-import: %s\n", qPrintable(failure));
    return table.failures().isEmpty() ? 0 : 1;
}
