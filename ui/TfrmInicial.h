// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main console: station list with agent icons, server data panel, event log, menus and the station
// commands.

#include "core/EventLog.h"
#include "core/Operator.h"
#include "core/StationCommand.h"
#include "service/ConsoleOptions.h"
#include "service/ConsoleService.h"
#include "service/StationModel.h"
#include "ui/TfrmHistorico.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QVector>
#include <optional>

class AgentDirectory;
class AgentServer;
class AgentTlsServer;
class ConsoleAgentLink;
class ConsoleSharing;
class ConsoleWake;
class EventLogView;
class GrowingArea;
class HeaderStrip;
class OncePerTurn;
class ResultsWindow;
class StationFilter;

class QAction;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPushButton;
class QLabel;
class QMenu;
class QModelIndex;
class QPlainTextEdit;
class QSortFilterProxyModel;
class QTreeView;
class StationListDelegate;
class StationRegister;

class TfrmInicial : public QMainWindow
{
    Q_OBJECT
public:
    // Icon indexes of the station rows.
    static constexpr int kIconConnected = StationModel::Connected;
    static constexpr int kIconNoAgent = StationModel::NoAgent;
    // On a shared register: the station's agent is connected to another console.
    static constexpr int kIconElsewhere = StationModel::Elsewhere;
    // No agent, but a probe found the station on.
    static constexpr int kIconOnWithoutAgent = StationModel::OnWithoutAgent;
    // Columns of a list row (column 0 holds only the icon).
    enum Column {
        ColIcon = StationModel::ColIcon,
        ColNome = StationModel::ColNome,
        ColHost = StationModel::ColHost,
        ColIp = StationModel::ColIp,
        ColMac = StationModel::ColMac
    };

    // The lines the event log keeps on screen; older ones scroll away for good.
    static constexpr int kLogLinesKept = EventLog::kLinesKept;
    // STATUS while the agent link listens, and while it could not be opened.
    static const QString kStatusAtivo;
    static const QString kStatusInativo;
    // STATUS with "only trusted agents" on: the plain port stays closed, the TLS one listens.
    static const QString kStatusSoConfiaveis;
    // DIR. BANCO while a shared register's server cannot be reached.
    static const QString kServidorFora;

    // Box texts of the station commands.
    static const QString kMaquinaDesligada;
    static const QString kMacCadastrado;
    static const QString kSemEstacao;
    static QString timedOutText(const QString& console);
    static QString failedText(const QString& console, const QString& reason);
    static QString noAgentText(const StationOutcome& outcome);

    // stationRegister: the register the windows share; nullptr makes one of the console's own. The
    // window makes a console service of its own over it.
    explicit TfrmInicial(const ConsoleOptions& options = {}, StationRegister* stationRegister = nullptr,
        QWidget* parent = nullptr);
    // The window of a service made by start-up (not owned).
    explicit TfrmInicial(ConsoleService* service, QWidget* parent = nullptr);
    ~TfrmInicial() override;

    // Creation step. An error stops it at that step and is thrown to the caller, which
    // reports it; the labels and log then keep what they had. A database that could not be
    // opened (already reported by the splash's show step) leaves the list empty and the panel
    // filled; a config row without TIPOCONEX is reported after the list is filled.
    void FormCreate();
    static constexpr int kServerRetryMs = 1000;
    // Opens the database again when its connection is not usable (made after start-up,
    // removed or replaced since), then reads the settings and the list afresh. Runs at every
    // list load and before the register or settings window opens; a failure throws the
    // open's error (one text with the file's path) and changes nothing.
    bool checkDatabase();
    // Reloads the station list from the register (every row icon 4, none selected), then
    // restarts the agent listener. A database error throws before the list changes; a
    // listener error throws after the list is filled and STATUS says the link is down.
    void ListaEstacoes();
    // Reloads the list as ListaEstacoes does but keeps the listener and every agent connected: for a
    // change another console made to a shared register.
    void refreshStations();

    // QueryConfig: close and reopen, keeping the first config row as last loaded.
    void reopenQueryConfig();
    // TIPOCONEX of QueryConfig's current row.
    QString tipoConex() const;
    // Sets lbTipoConex from QueryConfig.
    void refreshTipoConexLabel();
    // After reopenQueryConfig: when the TLS port read differs from the one the listener last
    // opened, moves the TLS listener there (the plain port and its agents stay as they are).
    void followTlsPort();
    // The list's rows as the view shows them (through the proxy), by their place from the top.
    int rowCount() const;
    QString rowText(int row, Column column) const;
    // The icon index a row shows (-1 for no row there).
    int rowIcon(int row) const;
    // The first row showing that Nome (-1 for none).
    int rowNamed(const QString& nome) const;
    // The view's index of a row's cell, for whoever clicks or scrolls to it.
    QModelIndex rowIndex(int row, Column column = ColIcon) const;
    // The station a row shows, as read from the register.
    std::optional<Station> stationAt(int row) const;
    // The row with the keyboard focus (-1 for none); it need not be highlighted.
    int focusedRow() const;
    // Gives a row the focus and highlights it alone, as a plain click does (-1: no focus, nothing
    // highlighted changed).
    void setFocusedRow(int row);
    // Highlights a row besides those highlighted, leaving the focus where it is (as Ctrl-click
    // would, without moving it).
    void highlightRow(int row, bool on = true);
    bool isRowHighlighted(int row) const;
    // The highlighted rows, top first.
    QList<int> highlightedRows() const;
    // The station of the focused row, if any (it need not be highlighted).
    std::optional<Station> focusedStation() const;
    // The stations of the highlighted rows, in list order: what every command acts on.
    QList<Station> selectedStations() const;
    QVector<Station> listedStations() const;

    // The windows the menus and buttons bring forward (created by start-up).
    void setRegistryWindow(QWidget* window) { m_registryWindow = window; }
    void setSettingsWindow(QWidget* window) { m_settingsWindow = window; }
    // The power plans window ("Sistema > Agendamentos"); without one the item is not in the menu.
    void setPlansWindow(QWidget* window);
    // The console acts as this operator (taken by their token at start): commands reach only the
    // stations of their rooms, and only an administrator opens the register and the settings. None:
    // the local user, with every right, as always.
    void setOperator(const Operator& op);
    const std::optional<Operator>& actingOperator() const { return m_operator; }

    // Members other parts and tests use.
    QTreeView* listEstacoes() const { return m_list; }
    // The stations and their presence, and the proxy the list reads them through.
    StationModel* stationModel() const { return m_model; }
    QSortFilterProxyModel* stationProxy() const;
    StationFilter* stationFilter() const { return m_proxy; }
    // The search box, the room picker ("Todas as salas" first) and "Selecionar sala".
    QLineEdit* edPesquisa() const { return m_edPesquisa; }
    QComboBox* cbSala() const { return m_cbSala; }
    QPushButton* btSelecionarSala() const { return m_btSelecionarSala; }
    // Highlights every station of the room, the search cleared so the whole room shows.
    void selectRoom(const QString& sala);
    // The status bar's counts: "311 estações · 19 com agente · 3 selecionadas · mostrando 42".
    QString countsText() const;
    // Sorts by the column as a click on its caption does.
    void sortBy(int column);
    // The results window of a command's outcomes, one (station, result) a line, opened and returned:
    // Ligar's verified outcomes come through it too.
    ResultsWindow* showResultLines(
        const QString& caption, const QString& summary, const QList<QPair<QString, QString>>& lines);
    static QString resultsSummary(StationCommand::Id command, const QList<StationOutcome>& outcomes);
    StationListDelegate* listDelegate() const { return m_delegate; }
    // The log's window; whoever reads it sees every line appended so far, the turn's too.
    QPlainTextEdit* memoLog() const;
    EventLog* eventLog() const;
    ConsoleService* service() const { return m_service; }
    AgentServer* serverSocket() const;
    AgentTlsServer* tlsServer() const;
    AgentDirectory* agentDirectory() const;
    StationRegister* stationRegister() const;
    // The link to the other consoles of a shared register; nullptr on a SQLite file.
    ConsoleSharing* sharing() const;
    QLabel* lbTipoConex() const { return m_lbTipoConex; }
    QLabel* lbDirBanco() const { return m_lbDirBanco; }
    const ConsoleOptions& options() const;
    QString databaseFolder() const;

    // Handlers.
    void btEstacoesClick();
    void MenuEstacoesClick();
    void SubMenuConfigClick();
    void SubMenuAgendamentosClick();
    void SubMenuSobreClick();
    void PmLigarClick();
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();
    // "Histórico da estação": the focused station's last events, in a window of their own.
    void PmHistoricoClick();
    // The last history window opened, while it is open.
    TfrmHistorico* historyWindow() const { return m_history; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectService();
    void buildWindow();
    void fillServerPanel();
    void onStationsChanged();
    void onConfigChanged();
    void showStatus();
    void fillList();
    // A command on the highlighted rows: the boxes before it, and its outcomes turned into boxes.
    void runCommand(StationCommand::Id command);
    // With an operator acting: false, and a box naming why, when they may not do this.
    bool operatorMayChangeRegister();
    bool operatorMayCommand(const QList<Station>& stations);
    CommandOrigin origin() const;
    void showOutcome(StationCommand::Id command, const StationOutcome& outcome);
    void showSummary(StationCommand::Id command, const QList<StationOutcome>& outcomes);
    // summary: the line above the table; empty for the count of what was sent.
    void showResults(StationCommand::Id command, const QList<StationOutcome>& outcomes,
        const QString& summary = QString());
    void placeOnScreen();
    void fitColumns();
    void followColumns();
    void fillRooms();
    void showCounts();
    void showMacCapture(const MacCapture& capture);

    ConsoleService* m_service = nullptr;
    QPointer<TfrmHistorico> m_history;
    // Whether the last reload got as far as filling the list.
    bool m_listLoaded = false;
    // A register on a server that was away at the start: opened again every kServerRetryMs, and the
    // console's creation step run once it answers.
    void retryServerLater();
    void openLate(bool answered);
    bool m_openedLate = false;
    StationModel* m_model = nullptr;
    StationFilter* m_proxy = nullptr;
    GrowingArea* m_client = nullptr;
    HeaderStrip* m_header = nullptr;
    QLineEdit* m_edPesquisa = nullptr;
    QComboBox* m_cbSala = nullptr;
    QPushButton* m_btSelecionarSala = nullptr;
    QLabel* m_lbContagem = nullptr;
    OncePerTurn* m_counts = nullptr;
    bool m_placed = false;
    StationListDelegate* m_delegate = nullptr;
    QTreeView* m_list = nullptr;
    QPlainTextEdit* m_memoLog = nullptr;
    EventLogView* m_logView = nullptr;
    QLabel* m_lbStatus = nullptr;
    QLabel* m_lbTipoConex = nullptr;
    QLabel* m_lbHost = nullptr;
    QLabel* m_lbIP = nullptr;
    QLabel* m_lbDirBanco = nullptr;
    QMenu* m_popup = nullptr;
    QAbstractButton* m_btEstacoes = nullptr;
    QWidget* m_registryWindow = nullptr;
    QWidget* m_settingsWindow = nullptr;
    QWidget* m_plansWindow = nullptr;
    std::optional<Operator> m_operator;
    QAction* m_subMenuAgendamentos = nullptr;
};
