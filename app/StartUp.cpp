// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StartUp.h"

#include "api/ConsoleApi.h"
#include "app/SingleInstanceGuard.h"
#include "app/SplashProgressBar.h"
#include "core/StandardError.h"
#include "data/ApiSettings.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "data/StationRegister.h"
#include "resources/Resources.h"
#include "service/CommandSocket.h"
#include "service/ConsoleService.h"
#include "service/PlanRunner.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"
#include "ui/TfrmAgendamentos.h"
#include "ui/TfrmConfiguracoes.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"
#include "ui/TokenPrompt.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

StartUp::StartUp(const StartUpOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
{
}

StartUp::~StartUp() = default;

QString StartUp::answeredText(qint64 pid)
{
    return QStringLiteral("Kelvarin já está aberto (processo %1); a janela foi trazida para a frente.")
        .arg(pid);
}

void StartUp::setProgress(int position)
{
    m_splash->progressBar()->setPosition(position);
    emit progressChanged(m_splash->progressBar()->position());
}

bool StartUp::takeOperator()
{
    bool ask = false;
    KelvarinApplication::guarded([&ask] { ask = Database::isOpen() && ApiSettings().askToken(); });
    if (!ask)
        return true;
    QString text = QStringLiteral("Token do operador (kelvarin-banco operador add):");
    for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
        const std::optional<QString> token = TokenPrompt::ask(nullptr, text);
        if (!token)
            break;
        std::optional<Operator> found;
        KelvarinApplication::guarded(
            [&found, &token] { found = OperatorRegister().byToken(token->trimmed().toUtf8()); });
        if (found) {
            m_console->setOperator(*found);
            return true;
        }
        text = QStringLiteral("Token inválido. Token do operador:");
    }
    StandardError::write(QStringLiteral("kelvarin: sem o token de um operador o console não abre "
                                        "(configuração TOKENCONSOLE)"));
    MessageBox::error(nullptr, AppTitle::caption(),
        QStringLiteral("Sem o token de um operador o console não abre (configuração TOKENCONSOLE)."));
    return false;
}

bool StartUp::run()
{
    // Before anything else: a second copy builds no window, opens no database, listens nowhere.
    m_guard = std::make_unique<SingleInstanceGuard>(
        m_options.guardName.isEmpty() ? SingleInstanceGuard::defaultName() : m_options.guardName);
    switch (m_guard->acquire()) {
    case SingleInstanceGuard::Outcome::First:
        break;
    case SingleInstanceGuard::Outcome::Answered:
        // A start from a shell, a launcher or a second session sees why no window opened.
        StandardError::write(answeredText(m_guard->runningPid()), StandardError::Priority::Info);
        m_exitCode = 0;
        return false;
    case SingleInstanceGuard::Outcome::Refused:
        // Said on the terminal too, for a start from a shell or a service's log.
        StandardError::write(QStringLiteral("kelvarin: ") + m_guard->refusal());
        MessageBox::error(nullptr, AppTitle::caption(), m_guard->refusal());
        m_exitCode = 1;
        return false;
    }
    connect(m_guard.get(), &SingleInstanceGuard::activationRequested, this,
        [this] { Skin::bringForward(m_console.get()); });

    kelvarinInitResources();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Skin::apply(*app);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kelvarin.svg")));
    }

    // Splash created hidden; its period counts from now.
    m_splash = std::make_unique<TfrmSplash>(m_options.console.databaseFolder, m_options.splashPeriodMs);
    setProgress(0);

    QCoreApplication::processEvents();
    setProgress(25);

    // The console's creation step shows the splash first, and the splash's show step opens
    // the database, so every later statement finds the connection.
    ConsoleOptions consoleOptions = m_options.console;
    TfrmSplash* splash = m_splash.get();
    consoleOptions.showSplash = [splash] { splash->show(); };
    m_register = std::make_unique<StationRegister>();
    // The service below the windows, which the windows are handed.
    m_service = std::make_unique<ConsoleService>(consoleOptions, m_register.get());
    m_console = std::make_unique<TfrmInicial>(m_service.get());
    m_splash->setMainWindow(m_console.get());
    // An error ends the creation step where it happened; start-up goes on with the console as it is.
    KelvarinApplication::guarded([this] { m_console->FormCreate(); });
    // The register may ask the console to act as an operator: then it starts only with a token of one.
    if (!takeOperator()) {
        m_exitCode = 1;
        return false;
    }
    // Once the stations are loaded: kelvarin-banco's commands find them. Without it the console
    // runs as before; the terminal or the journal hears why.
    m_commandSocket = std::make_unique<CommandSocket>(m_service.get());
    if (const QString why = m_commandSocket->start(); !why.isEmpty()) {
        std::fprintf(stderr, "kelvarin: comandos do kelvarin-banco desligados: %s\n", qPrintable(why));
        std::fflush(stderr);
    }
    // Off unless the register's settings give the API a port; then it serves the stations just loaded.
    m_api = std::make_unique<ConsoleApi>(m_service.get());
    KelvarinApplication::guarded([this] { m_api->start(); });
    setProgress(50);

    m_registry = std::make_unique<TfrmEstacoes>(m_register.get(), m_console.get());
    // Only the console ends the program when it closes.
    m_registry->setAttribute(Qt::WA_QuitOnClose, false);
    setProgress(75);

    m_settings = std::make_unique<TfrmConfiguracoes>(m_register.get(), m_console.get());
    m_settings->setAttribute(Qt::WA_QuitOnClose, false);
    m_settings->setDatabaseFolder(m_console->databaseFolder());
    m_console->setRegistryWindow(m_registry.get());
    m_console->setSettingsWindow(m_settings.get());

    // The plans run from the stations the creation step listed; a time missed while the console was
    // off is made up when it is less than ten minutes late.
    m_plans = std::make_unique<PlanRunner>(m_service.get());
    m_plansWindow = std::make_unique<TfrmAgendamentos>(m_plans.get(), m_console.get());
    m_plansWindow->setAttribute(Qt::WA_QuitOnClose, false);
    m_console->setPlansWindow(m_plansWindow.get());
    m_plans->start();

    // On screen behind the splash, closed to input until the splash period ends (its own
    // show step disables it as well).
    m_console->show();
    m_console->setEnabled(false);
    // Shown last, the console would cover the splash wherever no window manager keeps a
    // stays-on-top window above the others.
    if (m_splash->isVisible())
        m_splash->raise();
    setProgress(100);

    m_splash->startUpFinished();
    return true;
}
