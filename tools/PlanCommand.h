// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco agenda: lists, stores and removes power plans and holidays, and runs a Ligar plan from this
// machine, at once or (for a timer) when it is due and no console has taken it.

#include <QString>
#include <QStringList>
#include <optional>

class PlanCommand
{
public:
    // What agenda add reads, as given on the command line (unset: the default).
    struct Options
    {
        std::optional<QString> acao;
        std::optional<QString> dias;
        std::optional<QString> hora;
        std::optional<QString> salas;
        std::optional<QString> onda;
        std::optional<QString> intervalo;
        bool pularUsuario = false;
        bool inativo = false;
        // agenda run --devidos: the plans due now instead of one by name.
        bool devidos = false;

        bool anyForAdd() const
        {
            return acao || dias || hora || salas || onda || intervalo || pularUsuario || inativo;
        }
    };

    enum Code { Ok = 0, Failed = 1, BadUsage = 2 };
    struct Outcome
    {
        int code = Ok;
        // For standard output, one a line.
        QStringList lines;
        // For standard error; empty when none.
        QString error;
    };

    // arguments: what follows "agenda". Whether the command line is right, without the database: Ok, or
    // BadUsage with the error.
    static Outcome check(const QStringList& arguments, const Options& options);
    // Carries it out on the open database (check first); CoreError on a database error.
    static Outcome run(const QStringList& arguments, const Options& options);
    static QString usage();
};
