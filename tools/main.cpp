// kelvarin-banco: the database tool's entry point; everything it does is in BancoTool.

#include "tools/BancoTool.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvarin-banco"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    BancoTool tool(out, err);
    return tool.run(QCoreApplication::arguments());
}
