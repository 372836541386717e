#pragma once
// The main console: station list with agent icons, server data panel, event log, menus and the station
// commands.

#include "core/EventLog.h"
#include "data/StationStore.h"
#include "ui/ConsoleOptions.h"
#include "ui/ConsoleWake.h"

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
class EventLogView;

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

    // stationRegister: the register the windows share; nullptr makes one of the console's own.
    explicit TfrmInicial(const ConsoleOptions& options = {}, StationRegister* stationRegister = nullptr,
        QWidget* parent = nullptr);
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
    // is here too).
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
    // The station of the focused row, if any.
    std::optional<Station> focusedStation() const;
    // The stations of the selected rows, and of every row, in list order.
    QList<Station> selectedStations() const;
    static QString noAgentText(const ConsoleWake::Outcome& outcome);
    QVector<Station> listedStations() const;

    // The windows the menus and buttons bring forward (created by start-up).
    void setRegistryWindow(QWidget* window) { m_registryWindow = window; }
    void setSettingsWindow(QWidget* window) { m_settingsWindow = window; }

    // Members other parts and tests use.
    QTreeWidget* listEstacoes() const { return m_list; }
    // The log's window; whoever reads it sees every line appended so far, the turn's too.
    QPlainTextEdit* memoLog() const;
    EventLog* eventLog() const { return m_log; }
    AgentServer* serverSocket() const { return m_server; }
    AgentTlsServer* tlsServer() const { return m_tlsServer; }
    AgentDirectory* agentDirectory() const { return m_directory; }
    StationRegister* stationRegister() const { return m_register; }
    ConsoleAgentLink* agentLink() const { return m_agentLink; }
    ConsoleWake* consoleWake() const { return m_wake; }
    // The link to the other consoles of a shared register; nullptr on a SQLite file.
    ConsoleSharing* sharing() const { return m_sharing; }
    QLabel* lbTipoConex() const { return m_lbTipoConex; }
    QLabel* lbDirBanco() const { return m_lbDirBanco; }
    const ConsoleOptions& options() const { return m_options; }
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
    void buildWindow();
    void fillServerPanel();
    void onStationsChanged();
    void onMacStored(int cod, const QString& mac);
    void onConfigChanged();
    void restartListener();
    // Reads the key and certificate from the database folder (at start only) and says in the
    // log whether the TLS listener runs.
    void loadTrustedLink();
    void restartListeners();
    void showPresence(int cod, bool present);
    void showAllPresence();
    int presenceIcon(int cod) const;
    QVector<Station> fillList();

    ConsoleOptions m_options;
    ConfigRow m_queryConfig;
    StationRegister* m_register = nullptr;
    EventLog* m_log = nullptr;
    AgentServer* m_server = nullptr;
    AgentTlsServer* m_tlsServer = nullptr;
    AgentDirectory* m_directory = nullptr;
    // "Only trusted agents" as last read from the register.
    bool m_onlyTrusted = false;
    // The TLS listener's port: the switch's when given, else the register's as last read.
    quint16 m_tlsPort = 0;
    // The port the TLS listener was last started on (or tried).
    quint16 m_tlsOpenedPort = 0;
    // Why the TLS listener is off; empty while it has its key.
    QString m_tlsOff;
    // The key file's path when others than its owner may read or write it.
    QString m_keyExposed;
    // Whether the last reload got as far as filling the list.
    bool m_listLoaded = false;
    // A register on a server that was away at the start: opened again every kServerRetryMs, and the
    // console's creation step run once it answers.
    void retryServerLater();
    void openLate(bool answered);
    bool m_openedLate = false;
    // The rows as loaded, by COD, and the station each shows.
    QHash<int, QTreeWidgetItem*> m_rowOf;
    QHash<int, Station> m_stationOf;
    ConsoleAgentLink* m_agentLink = nullptr;
    ConsoleWake* m_wake = nullptr;
    ConsoleSharing* m_sharing = nullptr;
    QSet<int> m_elsewhere;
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
