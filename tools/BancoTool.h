// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco: creates and looks after the station database in Banco/ from the command line.

#include "service/CommandSocketReply.h"
#include "service/CommandSocketRequest.h"
#include "tools/CsvImport.h"
#include "tools/PlanCommand.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextStream>

class BancoTool
{
public:
    // NoConsole: a command for the running console found none of this register to answer it.
    enum ExitCode { Ok = 0, Failed = 1, BadUsage = 2, NoConsole = 3 };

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
    // operador add NOME | list | remove NOME
    int operador(const QStringList& arguments);
    // api | api porta N | api desligar | api token-console sim|nao
    int api(const QStringList& arguments);
    void createIndexes();
    int ligar(const QStringList& names);
    // agenda list|add|remove|run|feriado.
    int agenda(const QStringList& arguments);
    // eventos: the audit log, filtered, as a table in local time or as CSV.
    int eventos();
    // Puts one of this tool's own changes on record (origin: the command line). A register that
    // will not take it is said on standard error; the change itself stands.
    void record(const QString& action, const QString& outcome, const QString& detail = {}, int cod = 0,
        const QString& nome = {});
    // reiniciar, desligar, capturar-mac, estado and ligar --verificar: asked of the running console
    // of this register, one line per station.
    int consoleCommand(CommandSocketRequest::Action action, const QStringList& names);
    // The same on a shared register through the command table, when no console here answered.
    int relayCommand(const CommandSocketRequest& request);
    int printLines(const QList<CommandSocketReply::Line>& lines);
    int unknownStations(const QStringList& names);
    int noStations();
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
    // eventos --desde, --ate (local days, both included), --estacao, --acao, --csv
    QDateTime m_desde;
    QDateTime m_ate;
    QString m_estacao;
    QString m_acao;
    bool m_csv = false;
    bool m_todas = false; // --todas
    PlanCommand::Options m_plan; // agenda add, agenda run
    QString m_sala; // --sala: one room's stations (list, and the commands that name stations)
    bool m_verificar = false; // ligar --verificar
    QString m_salas; // operador add --salas
    bool m_admin = false; // operador add --admin
    CsvImport::Encoding m_encoding = CsvImport::Encoding::Utf8; // import --codificacao
};
