// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco: creates and looks after the station database in Banco/ from the command line.

#include "tools/CsvImport.h"
#include "tools/PlanCommand.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

class BancoTool
{
public:
    enum ExitCode { Ok = 0, Failed = 1, BadUsage = 2 };

    BancoTool(QTextStream& out, QTextStream& err);

    // arguments as the process got them, the program's name first; answers the exit code.
    int run(const QStringList& arguments);

    static QString usage();

private:
    int dispatch(const QString& command, const QStringList& arguments);
    int init();
    int foto(const QString& file);
    int list();
    int importCsv(const QString& file);
    int exportCsv(const QString& file);
    int showWolPassword();
    int setWolPassword(const QString& hex);
    int migrate(const QString& source);
    int certificate();
    int siteToken();
    // Reports the stations that repeat a NOME, HOST, IP or MACADRESS; with none, adds the
    // unique indexes.
    int indices();
    void createIndexes();
    int ligar(const QStringList& names);
    // agenda list|add|remove|run|feriado.
    int agenda(const QStringList& arguments);
    // repeticoes-wol, porta-wol, prefixo-wol, porta-tls: shows the value (null value) or stores it.
    int integerSetting(const QString& command, const QString& value);

    // Opens the existing database; a CoreError names the file and carries the engine's text.
    void openDatabase();
    QString folderText() const;
    int fail(const QString& message, int code = Failed);

    QTextStream& m_out;
    QTextStream& m_err;
    QString m_folder;
    QString m_postgresql; // init --postgresql: the server's connection string
    bool m_show = false; // --mostrar
    bool m_todas = false; // ligar --todas
    PlanCommand::Options m_plan; // agenda add, agenda run
    CsvImport::Encoding m_encoding = CsvImport::Encoding::Utf8; // import --codificacao
};
