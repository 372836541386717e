// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The start-up sequence: guard, splash, the three windows with the progress values, and the splash period.

#include "app/TfrmSplash.h"
#include "service/ConsoleOptions.h"

#include <QObject>
#include <QString>
#include <memory>

class CommandSocket;
class ConsoleApi;
class ConsoleService;
class PlanRunner;
class TfrmAgendamentos;
class SingleInstanceGuard;
class StationRegister;
class TfrmConfiguracoes;
class TfrmEstacoes;
class TfrmInicial;
class QWidget;

struct StartUpOptions
{
    // The console's endpoints and database folder; start-up fills in showSplash itself.
    ConsoleOptions console;
    int splashPeriodMs = TfrmSplash::kSplashPeriodMs;
    // Empty: SingleInstanceGuard::defaultName(), from the application title.
    QString guardName;
};

class StartUp : public QObject
{
    Q_OBJECT
public:
    explicit StartUp(const StartUpOptions& options = {}, QObject* parent = nullptr);
    ~StartUp() override;

    // Runs the sequence up to the message loop. False: nothing was built, and the process ends
    // with exitCode(): 0 when another copy runs and has answered that it comes forward, 1
    // when this copy may not run and has said why in an error box.
    bool run();
    // The line a later copy writes on standard error when the running copy came forward.
    static QString answeredText(qint64 pid);
    int exitCode() const { return m_exitCode; }

    TfrmSplash* splash() const { return m_splash.get(); }
    ConsoleService* service() const { return m_service.get(); }
    TfrmInicial* console() const { return m_console.get(); }
    TfrmEstacoes* registryWindow() const { return m_registry.get(); }
    TfrmConfiguracoes* settingsWindow() const { return m_settings.get(); }
    StationRegister* stationRegister() const { return m_register.get(); }
    PlanRunner* plans() const { return m_plans.get(); }
    TfrmAgendamentos* plansWindow() const { return m_plansWindow.get(); }

signals:
    // Each progress value as the bar takes it: 0, 25, 50, 75, 100.
    void progressChanged(int position);

private:
    // How many tokens an operator may type before the console gives up.
    static constexpr int kTokenAttempts = 3;
    // When the register asks it (TOKENCONSOLE): the operator's token, asked at most kTokenAttempts
    // times; false when none was given, and the console does not open.
    bool takeOperator();
    void setProgress(int position);

    StartUpOptions m_options;
    int m_exitCode = 0;
    // Declared in creation order, so they are destroyed the other way round: the windows
    // that call into the console go first, the splash (with the database connection) and
    // the guard last.
    std::unique_ptr<SingleInstanceGuard> m_guard;
    std::unique_ptr<TfrmSplash> m_splash;
    std::unique_ptr<StationRegister> m_register;
    std::unique_ptr<ConsoleService> m_service;
    // The power plans go before the service they run through.
    std::unique_ptr<PlanRunner> m_plans;
    std::unique_ptr<TfrmInicial> m_console;
    std::unique_ptr<TfrmEstacoes> m_registry;
    std::unique_ptr<TfrmConfiguracoes> m_settings;
    std::unique_ptr<TfrmAgendamentos> m_plansWindow;
    // kelvarin-banco's way in; it goes before the service it calls.
    std::unique_ptr<CommandSocket> m_commandSocket;
    // Last, so it goes first: no API call reaches a service or window that is gone.
    std::unique_ptr<ConsoleApi> m_api;
};
