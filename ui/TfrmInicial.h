#pragma once
// The main console: station list with agent icons, server data panel, event log, menus and the station
// commands.

#include "core/EventLog.h"
#include "core/StationCommand.h"
#include "service/ConsoleOptions.h"
#include "service/ConsoleService.h"

#include <QHash>
#include <QMainWindow>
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
class OncePerTurn;

class QAbstractButton;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class StationRegister;

class TfrmInicial : public QMainWindow
{
    Q_OBJECT
public:
    // Icon indexes of the station rows.
    static constexpr int kIconConnected = 1;
    static constexpr int kIconNoAgent = 4;
    // On a shared register: the station's agent is connected to another console.
    static constexpr int kIconElsewhere = 5;
    // Sub-item columns of a list row (column 0 holds only the icon).
    enum Column { ColIcon = 0, ColNome = 1, ColHost = 2, ColIp = 3, ColMac = 4 };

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
    // The stations whose agent is at another console (their rows show kIconElsewhere unless the agent
    // is here too). Only the rows whose icon changes are touched, once per turn of the event loop.
    void setAgentsElsewhere(const QSet<int>& cods);

    // QueryConfig: close and reopen, keeping the first config row as last loaded.
    void reopenQueryConfig();
    // TIPOCONEX of QueryConfig's current row.
    QString tipoConex() const;
    // Sets lbTipoConex from QueryConfig.
    void refreshTipoConexLabel();
    // After reopenQueryConfig: when the TLS port read differs from the one the listener last
    // opened, moves the TLS listener there (the plain port and its agents stay as they are).
    void followTlsPort();
    // Gives a list row the icon of that index from ImgListMaquinas, keeping the index as
    // Qt::UserRole data of column 0 (where the list load puts it too).
    void setRowIcon(QTreeWidgetItem* row, int index);
    // The icon index a list row carries (-1 for a row that has none).
    static int rowIconIndex(const QTreeWidgetItem* row);
    // The station a list row shows, as read from the register.
    std::optional<Station> stationOf(const QTreeWidgetItem* row) const;
    // The station of the focused row, if any (it need not be highlighted).
    std::optional<Station> focusedStation() const;
    // The stations of the highlighted rows, in list order: what every command acts on.
    QList<Station> selectedStations() const;
    QVector<Station> listedStations() const;

    // The windows the menus and buttons bring forward (created by start-up).
    void setRegistryWindow(QWidget* window) { m_registryWindow = window; }
    void setSettingsWindow(QWidget* window) { m_settingsWindow = window; }

    // Members other parts and tests use.
    QTreeWidget* listEstacoes() const { return m_list; }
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
    void SubMenuSobreClick();
    void PmLigarClick();
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectService();
    void buildWindow();
    void fillServerPanel();
    void onStationsChanged();
    void onMacStored(int cod, const QString& mac);
    void onConfigChanged();
    void showStatus();
    void showPresence(int cod, bool present);
    void showAllPresence();
    void showPresenceOf(const QSet<int>& cods);
    int presenceIcon(int cod) const;
    QVector<Station> fillList();
    // A command on the highlighted rows: the boxes before it, and its outcomes turned into boxes.
    void runCommand(StationCommand::Id command);
    void showOutcome(StationCommand::Id command, const StationOutcome& outcome);
    void showSummary(StationCommand::Id command, const QList<StationOutcome>& outcomes);
    void showMacCapture(const MacCapture& capture);

    ConsoleService* m_service = nullptr;
    // Whether the last reload got as far as filling the list.
    bool m_listLoaded = false;
    // A register on a server that was away at the start: opened again every kServerRetryMs, and the
    // console's creation step run once it answers.
    void retryServerLater();
    void openLate(bool answered);
    bool m_openedLate = false;
    // The rows as loaded, by COD.
    QHash<int, QTreeWidgetItem*> m_rowOf;
    // Stations whose agent moved to or from another console since the rows last showed it.
    QSet<int> m_elsewhereChanged;
    QSet<int> m_elsewhereShown;
    OncePerTurn* m_showElsewhere = nullptr;
    QTreeWidget* m_list = nullptr;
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
};
