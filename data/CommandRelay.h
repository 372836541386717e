// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Commands one console hands another through the shared register, and the answers that come back.

#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <optional>

// One row of comandos.
struct RoutedCommand
{
    qint64 id = 0;
    QString origem; // the console that asked
    QString destino; // the console that carries it out
    int cod = 0;
    QString comando;
    QString estado;
    QString resposta;
};

class CommandRelay
{
public:
    // How long the asking console waits for an answer before telling the operator it timed out. It is
    // also the command's life: one not taken within it of its asking time, by the server's clock, is
    // never carried out, so a console that was paused, cut off or restarted never runs it late.
    static constexpr int kAnswerTimeoutMs = 2000;

    // An asking console not heard of for this long is gone (the presence's expiry): its commands are
    // not carried out.
    static constexpr int kAskerSilenceMs = 5000;

    // The states of a command: waiting, taken by its console, and the answers.
    static constexpr const char* kPending = "PENDENTE";
    static constexpr const char* kTaken = "EXECUTANDO";
    static constexpr const char* kSent = "ENVIADO";
    static constexpr const char* kNoAgent = "SEM_AGENTE";
    static constexpr const char* kMacStored = "MAC_GRAVADO";
    static constexpr const char* kRefused = "RECUSADO";
    static constexpr const char* kFailed = "FALHOU";
    static constexpr const char* kTimedOut = "EXPIRADO";

    CommandRelay(const QSqlDatabase& db, const QString& console);

    // Hands a command for station cod to console destino; answers its id.
    qint64 post(const QString& destino, int cod, const QString& comando) const;
    // The commands waiting for this console that are still to be carried out, each marked taken so it is
    // carried out once. Those asked longer than kAnswerTimeoutMs ago (or stamped ahead of the server's
    // clock), and those whose asking console is no longer alive, are marked expired instead and never
    // returned.
    QVector<RoutedCommand> takePending() const;
    // Stores the result of a command this console carried out.
    void answer(qint64 id, const QString& estado, const QString& resposta = QString()) const;
    std::optional<RoutedCommand> find(qint64 id) const;
    // Gives up on a command still waiting, so a console that comes late does not carry it out after the
    // operator was told it timed out; false when it had been taken or answered meanwhile.
    bool abandon(qint64 id) const;
    // Whether a state is an answer (not waiting nor taken).
    static bool isAnswer(const QString& estado);
    // What the asking operator is told when the console named did not take the command in time.
    static QString timedOutText(const QString& console);
    // ... and when it took it but its answer did not come back in time: it may have been carried out.
    static QString unconfirmedText(const QString& console);
    // The answer given to a command the carrying console found expired.
    static constexpr const char* kExpiredAnswer = "o pedido expirou antes de ser dado";
    static constexpr const char* kAskerGoneAnswer = "o console que pediu não está mais ativo";

private:
    QSqlDatabase m_db;
    QString m_console;
};
