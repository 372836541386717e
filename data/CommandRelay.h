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
    // How long the asking console waits for an answer before telling the operator it timed out.
    static constexpr int kAnswerTimeoutMs = 2000;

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
    // The commands waiting for this console, each marked taken so it is carried out once.
    QVector<RoutedCommand> takePending() const;
    // Stores the result of a command this console carried out.
    void answer(qint64 id, const QString& estado, const QString& resposta = QString()) const;
    std::optional<RoutedCommand> find(qint64 id) const;
    // Gives up on a command still waiting, so a console that comes late does not carry it out after the
    // operator was told it timed out; false when it had been taken or answered meanwhile.
    bool abandon(qint64 id) const;
    // Whether a state is an answer (not waiting nor taken).
    static bool isAnswer(const QString& estado);

private:
    QSqlDatabase m_db;
    QString m_console;
};
