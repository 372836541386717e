// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco: the database tool's entry point; everything it does is in BancoTool.

#include "core/QtTranslation.h"
#include "tools/BancoTool.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvarin-banco"));
    // A Portuguese tool: Qt's own texts too, such as the command line's errors.
    QtTranslation::installPortuguese();
    QTextStream out(stdout);
    QTextStream err(stderr);
    BancoTool tool(out, err);
    return tool.run(QCoreApplication::arguments());
}
