#include "ui/TfrmInicial.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/Protocol.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/ServerProbe.h"
#include "data/SiteToken.h"
#include "data/StationRegister.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/LocalAddressLookup.h"
#include "net/ServerIdentity.h"
#include "net/WakeOnLanSender.h"
#include "ui/ConsoleAgentLink.h"
#include "ui/ConsoleSharing.h"
#include "ui/ConsoleWake.h"
#include "ui/EventLogView.h"
#include "ui/HeaderStrip.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/PictureButton.h"
#include "ui/Skin.h"
#include "ui/SobreDialog.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHostAddress>
#include <QHostInfo>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <exception>
#include <utility>

namespace {

const QString kCaption = QStringLiteral(
    "(MIRUDEX) Kelvarin - Sistema para ligar, reiniciar e desligar computadores remotamente -  Servidor");
const QString kListHint
    = QStringLiteral("Clique com o botão direito do mouse sobre a estação para dar comandos...");
const QString kLigarCaption = QStringLiteral("Ligar Máquina");
const QString kSemMac = QStringLiteral("Máquina não tem MacAddress Cadastrado!");
const QString kLigarFalhou = QStringLiteral("Não conseguiu dar o comando para ligar!");
const QString kMacInvalido = QStringLiteral("Mac Adress cadastrado inválido: ");
const QString kSemEstacao = QStringLiteral("Selecione uma estação na lista.");
// Where each row keeps the COD of the station it shows.
constexpr int kCodRole = Qt::UserRole + 1;

constexpr int kClientWidth = 759;
constexpr int kClientHeight = 516;
constexpr int kStatusBarHeight = 19;
constexpr int kIconColumnWidth = 23;
constexpr int kColumnWidth = 95;

QIcon rowIcon(int index)
{
    if (index < 0 || index > TfrmInicial::kIconElsewhere)
        return QIcon();
    // Made once and shared by every row: each icon made from the file parses the picture
    // anew and keeps its own rendering, and a reload or a reconnect storm asks for one a row.
    // Never freed, so nothing of it outlives the application object's teardown in a bad order.
    static const QIcon* const icons = [] {
        auto* made = new QIcon[TfrmInicial::kIconElsewhere + 1];
        for (int i = 0; i <= TfrmInicial::kIconElsewhere; ++i)
            made[i] = QIcon(QStringLiteral(":/icons/monitor-%1.svg").arg(i));
        return made;
    }();
    return icons[index];
}

} // namespace

const QString TfrmInicial::kStatusAtivo = QStringLiteral("ATIVO");
const QString TfrmInicial::kStatusInativo = QStringLiteral("INATIVO");
const QString TfrmInicial::kStatusSoConfiaveis = QStringLiteral("ATIVO - SÓ AGENTES TLS");
const QString TfrmInicial::kServidorFora = QStringLiteral("SEM CONEXÃO COM O SERVIDOR");

TfrmInicial::TfrmInicial(const ConsoleOptions& options, StationRegister* stationRegister, QWidget* parent)
    : QMainWindow(parent)
    , m_options(options)
    , m_register(stationRegister ? stationRegister : new StationRegister(this))
    , m_log(new EventLog(this))
{
    buildWindow();

    // The listener starts stopped; the first list load starts it.
    m_server = new AgentServer(m_options.agentPort, m_options.agentAddress, m_options.resolver, this);
    m_tlsPort = m_options.agentTlsPort.value_or(AgentTlsServer::kDefaultPort);
    m_tlsServer = new AgentTlsServer(m_tlsPort, m_options.agentAddress, m_options.resolver, this);
    m_directory = new AgentDirectory(m_server, m_log, this);
    m_directory->addTlsServer(m_tlsServer);
    m_agentLink
        = new ConsoleAgentLink(this, m_register, m_directory, m_log, [this] { return focusedStation(); });
    // A run of failed accepts (descriptors or memory short) is one line in the log, never a
    // box: a box would hold the console while agents wait, and accepting resumes by itself.
    connect(m_server, &AgentServer::acceptFailures, m_log, &EventLog::append);
    m_wake = new ConsoleWake(
        m_register, m_directory, m_log, m_options.wolAddress, m_options.wolPort,
        [this] { return listedStations(); }, this);
    // The trusted listener's accept failures are log lines too, for the same reason.
    connect(m_tlsServer, &AgentTlsServer::listenerError, m_log, &EventLog::append);
    m_logView = new EventLogView(m_log, m_memoLog, this);
    connect(m_directory, &AgentDirectory::presenceChanged, this, &TfrmInicial::showPresence);
    connect(m_directory, &AgentDirectory::presenceReset, this, &TfrmInicial::showAllPresence);
    connect(m_register, &StationRegister::stationsChanged, this, &TfrmInicial::onStationsChanged);
    connect(m_register, &StationRegister::configChanged, this, &TfrmInicial::onConfigChanged);
    connect(m_register, &StationRegister::macStored, this, &TfrmInicial::onMacStored);
}

TfrmInicial::~TfrmInicial() = default;

void TfrmInicial::buildWindow()
{
    setObjectName(QStringLiteral("frmInicial"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/kelvarin.svg")));
    // Minimise and close only: the window has one size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(Skin::font(8));

    // Main menu.
    QMenu* menuCadastro = menuBar()->addMenu(QStringLiteral("Cadastro"));
    menuCadastro->setObjectName(QStringLiteral("MenuCadastro"));
    QAction* menuEstacoes = menuCadastro->addAction(QStringLiteral("Estações"));
    menuEstacoes->setObjectName(QStringLiteral("MenuEstacoes"));
    connect(menuEstacoes, &QAction::triggered, this, [this] { MenuEstacoesClick(); });

    QMenu* menuSistema = menuBar()->addMenu(QStringLiteral("Sistema"));
    menuSistema->setObjectName(QStringLiteral("MenuSistema"));
    QAction* subMenuConfig = menuSistema->addAction(QStringLiteral("Configurações"));
    subMenuConfig->setObjectName(QStringLiteral("SubMenuConfig"));
    connect(subMenuConfig, &QAction::triggered, this, [this] { SubMenuConfigClick(); });
    QAction* subMenuSobre = menuSistema->addAction(QStringLiteral("Sobre"));
    subMenuSobre->setObjectName(QStringLiteral("SubMenuSobre"));
    connect(subMenuSobre, &QAction::triggered, this, [this] { SubMenuSobreClick(); });

    // The client area, laid out at fixed positions.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    auto* barraSuperior = new QFrame(client);
    barraSuperior->setObjectName(QStringLiteral("BarraSuperior"));
    barraSuperior->setFrameShape(QFrame::StyledPanel);
    barraSuperior->setGeometry(-1, -1, 761, 66);

    auto* btEstacoes = new PictureButton(barraSuperior);
    btEstacoes->setObjectName(QStringLiteral("btEstacoes"));
    btEstacoes->setPictureLayout(PictureButton::Layout::PictureOnly);
    btEstacoes->setPicture(QIcon(QStringLiteral(":/icons/monitor-48.svg")), QSize(48, 48));
    btEstacoes->setToolTip(QStringLiteral("Cadastro de Estações"));
    btEstacoes->setGeometry(2, 1, 70, 60);
    connect(btEstacoes, &QAbstractButton::clicked, this, [this] { btEstacoesClick(); });
    m_btEstacoes = btEstacoes;

    auto* headerMaquinas
        = new HeaderStrip(QList<HeaderStrip::Column> { { QString(), 23 }, { QStringLiteral("Nome"), 93 },
                              { QStringLiteral("Host"), 95 }, { QStringLiteral("Ip"), 96 },
                              { QStringLiteral("Mac Adress"), 98 } },
            client);
    headerMaquinas->setObjectName(QStringLiteral("headerMaquinas"));
    headerMaquinas->setFont(Skin::font(8));
    headerMaquinas->setGeometry(-1, 63, 406, 23);

    m_list = new QTreeWidget(client);
    m_list->setObjectName(QStringLiteral("listEstacoes"));
    m_list->setGeometry(-1, 84, 405, 413);
    m_list->setFont(Skin::font(8));
    m_list->setColumnCount(5);
    m_list->setHeaderLabels({ QString(), QStringLiteral("Nome"), QStringLiteral("Host"), QStringLiteral("Ip"),
        QStringLiteral("Mac Adress") });
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(0);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    // Ctrl and Shift pick several rows, by mouse and keyboard; one click still picks one.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setIconSize(QSize(16, 16));
    m_list->setAllColumnsShowFocus(true);
    QPalette white = m_list->palette();
    white.setColor(QPalette::Base, Qt::white);
    m_list->setPalette(white);
    QHeaderView* header = m_list->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(kIconColumnWidth);
    header->resizeSection(ColIcon, kIconColumnWidth);
    header->resizeSection(ColHost, kColumnWidth);
    header->resizeSection(ColIp, kColumnWidth);
    header->resizeSection(ColMac, kColumnWidth);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(ColNome, QHeaderView::Stretch);
    // The hint shows over empty space as well as over rows, so the viewport carries it too.
    m_list->setToolTip(kListHint);
    m_list->viewport()->setToolTip(kListHint);

    m_popup = new QMenu(m_list);
    m_popup->setObjectName(QStringLiteral("PopupMenuListaEstacoes"));
    const struct
    {
        const char* name;
        QString text;
        const char* icon;
        void (TfrmInicial::*handler)();
    } items[] = {
        { "PmLigar", QStringLiteral("Ligar"), ":/icons/popup-ligar.svg", &TfrmInicial::PmLigarClick },
        { "PmReiniciar", QStringLiteral("Reiniciar"), ":/icons/popup-reiniciar.svg",
            &TfrmInicial::PmReiniciarClick },
        { "PmDesligar", QStringLiteral("Desligar"), ":/icons/popup-desligar.svg",
            &TfrmInicial::PmDesligarClick },
        { "PmCapturarMac", QStringLiteral("Capturar Mac Adress"), ":/icons/popup-capmac.svg",
            &TfrmInicial::PmCapturarMacClick },
    };
    for (const auto& item : items) {
        QAction* action = m_popup->addAction(QIcon(QString::fromLatin1(item.icon)), item.text);
        action->setObjectName(QString::fromLatin1(item.name));
        const auto handler = item.handler;
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    }
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { m_popup->popup(m_list->viewport()->mapToGlobal(pos)); });

    auto* groupBox = new QGroupBox(QStringLiteral("Dados do Servidor"), client);
    groupBox->setObjectName(QStringLiteral("GroupBox1"));
    groupBox->setFont(Skin::font(8, true));
    groupBox->setGeometry(406, 67, 353, 137);
    const struct
    {
        const char* captionName;
        QString caption;
        const char* valueName;
        QString before;
        QLabel** member;
    } lines[] = {
        { "Label1", QStringLiteral("STATUS:"), "lbStatus", QStringLiteral("STATUS"), &m_lbStatus },
        { "Label2", QStringLiteral("TIPO DE CONEX.:"), "lbTipoConex", QStringLiteral("TIPO DE CONEXÃO"),
            &m_lbTipoConex },
        { "Label3", QStringLiteral("HOST:"), "lbHost", QStringLiteral("HOST"), &m_lbHost },
        { "Label4", QStringLiteral("IP:"), "lbIP", QStringLiteral("IP"), &m_lbIP },
        { "Label5", QStringLiteral("DIR. BANCO:"), "lbDirBanco",
            QStringLiteral("DIRETORIO DO BANCO DE DADOS"), &m_lbDirBanco },
    };
    int y = 24;
    for (const auto& line : lines) {
        auto* caption = new QLabel(line.caption, groupBox);
        caption->setObjectName(QString::fromLatin1(line.captionName));
        caption->setFont(Skin::font(8, true));
        caption->setGeometry(10, y, 112, 18);
        auto* value = new QLabel(line.before, groupBox);
        value->setObjectName(QString::fromLatin1(line.valueName));
        value->setTextFormat(Qt::PlainText);
        value->setFont(Skin::font(8, true));
        value->setGeometry(124, y, 222, 18);
        *line.member = value;
        y += 22;
    }

    m_memoLog = new QPlainTextEdit(client);
    m_memoLog->setObjectName(QStringLiteral("MemoLog"));
    m_memoLog->setGeometry(406, 208, 354, 161);
    m_memoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memoLog->setFont(Skin::font(8));
    // A console runs for months: only the newest lines stay (EventLogView keeps them).

    auto* logo = new QLabel(client);
    logo->setObjectName(QStringLiteral("AdvOfficeImage1"));
    logo->setGeometry(621, 371, 133, 125);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(QIcon(QStringLiteral(":/images/logo.svg")).pixmap(QSize(120, 120)));

    auto* statusBar = new QStatusBar(client);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setSizeGripEnabled(false);
    statusBar->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);

    // The window takes the size of its fixed client area plus the menu bar, and keeps it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString TfrmInicial::databaseFolder() const
{
    return m_options.databaseFolder.isEmpty() ? Database::defaultFolder() : m_options.databaseFolder;
}

void TfrmInicial::FormCreate()
{
    // Where the database is looked for shows whatever happens next.
    m_lbDirBanco->setText(databaseFolder());
    m_lbDirBanco->setToolTip(databaseFolder());
    if (m_options.showSplash && !m_openedLate)
        m_options.showSplash();
    else if (!m_openedLate)
        Database::open(databaseFolder());
    if (!Database::isOpen()) {
        // The show step has reported why, with the path it tried; a second box would only say
        // "Driver not loaded". The list and the settings are read once it can be opened.
        fillServerPanel();
        // A server that is away now is tried again until it answers; a file that is not there is the
        // operator's to make.
        if (PostgresEngine::hasConnectionFile(databaseFolder())) {
            m_lbDirBanco->setText(kServidorFora);
            retryServerLater();
        }
        return;
    }

    // Only TIPOCONEX is needed here; a row without it is the one error, after the list.
    QString configFailure;
    try {
        reopenQueryConfig();
    } catch (const CoreError& error) {
        configFailure = error.text();
    }
    loadTrustedLink();
    // On a shared register the console joins the others before its first list, so it hears of every
    // change from then on.
    if (Database::isOnServer() && !m_sharing) {
        m_sharing = new ConsoleSharing(this);
        m_agentLink->setSharing(m_sharing);
        // The panel says when the server is out of reach; the list keeps what it last showed.
        connect(m_sharing, &ConsoleSharing::connectionChanged, this,
            [this](bool connected) { m_lbDirBanco->setText(connected ? databaseFolder() : kServidorFora); });
        m_sharing->start();
    }
    // The stations are listed even when the agent port cannot be had: "Ligar" needs no
    // listener. The panel and the log header are made all the same; the error ends the step.
    QString listenerFailure;
    try {
        ListaEstacoes();
    } catch (const CoreError& error) {
        if (!m_listLoaded)
            throw;
        listenerFailure = error.text();
    }

    refreshTipoConexLabel();
    fillServerPanel();

    m_log->append(QStringLiteral(" Log de eventos do Servidor"));
    m_log->append(QString(46, QLatin1Char('-')));
    if (listenerFailure.isEmpty())
        m_log->append(QStringLiteral("Servidor Ativo - ") + EventLog::stamp());
    // More agents than the kernel lets wait for an accept: a reconnect storm would lose some.
    const int backlogCap = AgentServer::listenBacklogCap();
    const int stations = listEstacoes()->topLevelItemCount();
    if (backlogCap > 0 && stations > backlogCap) {
        int wanted = 1024;
        while (wanted < stations * 2)
            wanted *= 2;
        m_log->append(QStringLiteral("Aviso - %1 - %2 estações ativas e o sistema deixa só %3 conexões "
                                     "esperando (net.core.somaxconn); ajuste com: sysctl -w "
                                     "net.core.somaxconn=%4")
                          .arg(EventLog::stamp())
                          .arg(stations)
                          .arg(backlogCap)
                          .arg(wanted));
    }
    // A console that was never given anything of the trusted link keeps the three lines it
    // always had; once a certificate, a token or the setting is there, the log says why TLS is off.
    const bool tlsWanted = m_onlyTrusted || QFile::exists(ServerIdentity::certificatePath(databaseFolder()))
        || QFile::exists(ServerIdentity::keyPath(databaseFolder())) || !SiteToken().digest().isEmpty();
    if (!m_tlsOff.isEmpty()) {
        if (tlsWanted)
            m_log->append(QStringLiteral("Agentes confiáveis (TLS) desligados - ") + EventLog::stamp()
                + QStringLiteral(" - ") + m_tlsOff);
    } else {
        m_log->append(QStringLiteral("Agentes confiáveis (TLS) na porta %1 - ").arg(m_tlsServer->serverPort())
            + EventLog::stamp() + QStringLiteral(" - ")
            + ServerIdentity::load(databaseFolder()).fingerprint());
        if (!m_keyExposed.isEmpty())
            m_log->append(QStringLiteral("Chave do servidor exposta - ") + EventLog::stamp()
                + QStringLiteral(" - outros usuários podem ler %1: chmod 600").arg(m_keyExposed));
        if (SiteToken().digest().isEmpty())
            m_log->append(QStringLiteral("Nenhum token de agentes cadastrado - ") + EventLog::stamp()
                + QStringLiteral(" - nenhum agente TLS será aceito (kelvarin-banco token)"));
    }
    if (m_onlyTrusted)
        m_log->append(QStringLiteral("Somente agentes confiáveis - ") + EventLog::stamp()
            + QStringLiteral(" - porta %1 fechada").arg(m_options.agentPort));
    if (!configFailure.isEmpty() || !listenerFailure.isEmpty())
        throw CoreError(configFailure.isEmpty() ? listenerFailure
                : listenerFailure.isEmpty()     ? configFailure
                                                : configFailure + QLatin1Char('\n') + listenerFailure);
}

void TfrmInicial::retryServerLater()
{
    QTimer::singleShot(kServerRetryMs, this,
        [this] { ServerProbe::ask(databaseFolder(), this, [this](bool answered) { openLate(answered); }); });
}

void TfrmInicial::openLate(bool answered)
{
    {
        if (!answered) {
            retryServerLater();
            return;
        }
        try {
            Database::open(databaseFolder());
        } catch (const CoreError&) {
            retryServerLater();
            return;
        }
        // The creation step as it would have run at the start: the list, the listeners, the log.
        m_openedLate = true;
        KelvarinApplication::guarded([this] { FormCreate(); });
    }
}

void TfrmInicial::fillServerPanel()
{
    const QString hostName = QHostInfo::localHostName();
    m_lbHost->setText(hostName.toUpper());
    // The look-up may wait on a name server; the console goes on and the label fills in
    // when the answer comes (it stays empty when the name does not resolve).
    m_lbIP->setText(QString());
    auto* lookup = new LocalAddressLookup(this);
    connect(lookup, &LocalAddressLookup::found, m_lbIP, &QLabel::setText);
    lookup->start(hostName);
    m_lbDirBanco->setText(databaseFolder());
    m_lbDirBanco->setToolTip(databaseFolder());
}

bool TfrmInicial::checkDatabase()
{
    if (!Database::ensureOpen(databaseFolder()))
        return false;
    m_log->append(QStringLiteral("Banco de dados aberto - ") + EventLog::stamp() + QStringLiteral(" - ")
        + QDir::toNativeSeparators(QFileInfo(Database::filePath(databaseFolder())).absoluteFilePath()));
    reopenQueryConfig();
    refreshTipoConexLabel();
    return true;
}

void TfrmInicial::loadTrustedLink()
{
    const ServerIdentity identity = ServerIdentity::load(databaseFolder());
    if (!identity.isValid()) {
        // The message names the file and what is wrong with it, never anything it holds.
        m_tlsOff = identity.error() + QStringLiteral(" (crie com kelvarin-banco certificado)");
        return;
    }
    m_tlsOff.clear();
    m_tlsServer->setIdentity(identity.certificate(), identity.key());
    // Whoever can read the key can pose as this server to every trusted agent.
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QString keyPath = ServerIdentity::keyPath(databaseFolder());
    if (QFile::permissions(keyPath) & others)
        m_keyExposed = QDir::toNativeSeparators(keyPath);
}

void TfrmInicial::restartListeners()
{
    // The site token is read again at every reload, so a new one made while the console runs
    // takes effect at the next reconnect.
    m_tlsServer->setTokenDigest(SiteToken().digest());
    if (m_onlyTrusted)
        m_server->stop();
    else
        m_server->restart();
    if (!m_tlsServer->hasIdentity())
        return;
    m_tlsOpenedPort = m_tlsPort;
    try {
        m_tlsServer->restart();
    } catch (const CoreError& error) {
        throw CoreError(QStringLiteral("Porta TLS %1: %2").arg(m_tlsPort).arg(error.text()));
    }
}

void TfrmInicial::followTlsPort()
{
    // Before the first list load nothing listens yet: the load opens the port read.
    if (!m_listLoaded || !m_tlsServer->hasIdentity() || m_tlsPort == m_tlsOpenedPort)
        return;
    m_tlsOpenedPort = m_tlsPort;
    // Only the trusted agents reconnect; the plain ones keep their connections.
    try {
        m_tlsServer->restart();
        m_log->append(QStringLiteral("Agentes confiáveis (TLS) na porta %1 - ").arg(m_tlsServer->serverPort())
            + EventLog::stamp() + QStringLiteral(" - ")
            + ServerIdentity::load(databaseFolder()).fingerprint());
    } catch (const CoreError& error) {
        m_log->append(QStringLiteral("Agentes confiáveis (TLS) desligados - ") + EventLog::stamp()
            + QStringLiteral(" - Porta TLS %1: %2").arg(m_tlsPort).arg(error.text()));
    }
    // The trusted agents it closed leave their rows; they come back as they reconnect.
    m_directory->retie();
    if (m_onlyTrusted)
        m_lbStatus->setText(m_tlsServer->isListening() ? kStatusSoConfiaveis : kStatusInativo);
}

QVector<Station> TfrmInicial::fillList()
{
    const QVector<Station> stations = m_register->activeStations();

    // Rows are kept by COD and filled again out of the view, where setting a text tells no
    // one: a reload of a large office then neither makes nor frees ten thousand rows, whose
    // churn left the process larger at every reload, and the view lays the list out once.
    // Every row is in m_rowOf: the list taken out needs no keeping.
    m_list->invisibleRootItem()->takeChildren();
    QHash<int, QTreeWidgetItem*> spare = std::exchange(m_rowOf, {});
    m_stationOf.clear();
    m_rowOf.reserve(stations.size());
    m_stationOf.reserve(stations.size());
    QList<QTreeWidgetItem*> rows;
    rows.reserve(stations.size());
    for (const Station& station : stations) {
        QTreeWidgetItem* row = spare.take(station.cod);
        if (!row) {
            row = new QTreeWidgetItem;
            row->setData(ColIcon, kCodRole, station.cod);
        }
        row->setText(ColNome, station.nome);
        row->setText(ColHost, station.host);
        row->setText(ColIp, station.ip);
        row->setText(ColMac, station.macAdress);
        if (rowIconIndex(row) != kIconNoAgent)
            setRowIcon(row, kIconNoAgent);
        rows.append(row);
        m_rowOf.insert(station.cod, row);
        m_stationOf.insert(station.cod, station);
    }
    qDeleteAll(spare);
    m_list->addTopLevelItems(rows);
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr);
    return stations;
}

void TfrmInicial::refreshStations()
{
    // The focused station stays focused when it is still listed, so an operator's click is not undone
    // by a change made elsewhere.
    const std::optional<Station> focused = focusedStation();
    const QVector<Station> stations = fillList();
    m_directory->setStations(stations);
    if (focused) {
        if (QTreeWidgetItem* row = m_rowOf.value(focused->cod)) {
            m_list->setCurrentItem(row);
            row->setSelected(true);
        }
    }
}

void TfrmInicial::setAgentsElsewhere(const QSet<int>& cods)
{
    m_elsewhere = cods;
    showAllPresence();
}

void TfrmInicial::ListaEstacoes()
{
    m_listLoaded = false;
    checkDatabase();
    const QVector<Station> stations = fillList();
    m_listLoaded = true;

    // Restarting drops every agent connection; the agents connect again and mark their rows.
    try {
        restartListeners();
    } catch (const CoreError&) {
        m_lbStatus->setText(kStatusInativo);
        m_directory->setStations(stations);
        throw;
    }
    if (m_onlyTrusted)
        m_lbStatus->setText(m_tlsServer->isListening() ? kStatusSoConfiaveis : kStatusInativo);
    else
        m_lbStatus->setText(kStatusAtivo);
    m_directory->setStations(stations);
}

void TfrmInicial::onStationsChanged()
{
    // Runs inside the write that changed the register: the operation that made it still
    // has its own box to show. An error of the reload is reported after that box.
    try {
        ListaEstacoes();
    } catch (const std::exception& error) {
        const QString text = dynamic_cast<const CoreError*>(&error)
            ? static_cast<const CoreError&>(error).text()
            : QString::fromUtf8(error.what());
        QMetaObject::invokeMethod(
            this, [text] { KelvarinApplication::reportError(text); }, Qt::QueuedConnection);
    }
}

void TfrmInicial::onMacStored(int cod, const QString& mac)
{
    // Only the row's address changed: it is written into the row where it stands, and the
    // listener, the agents' connections and their pending requests are left as they are.
    const auto row = m_rowOf.constFind(cod);
    if (row != m_rowOf.cend())
        (*row)->setText(ColMac, mac);
    const auto station = m_stationOf.find(cod);
    if (station != m_stationOf.end())
        station->macAdress = mac;
}

void TfrmInicial::onConfigChanged()
{
    KelvarinApplication::guarded([this] {
        const bool wasOnlyTrusted = m_onlyTrusted;
        reopenQueryConfig();
        refreshTipoConexLabel();
        // Opening or closing the plain port is a reconnect like any reload.
        if (m_onlyTrusted != wasOnlyTrusted)
            onStationsChanged();
        else
            followTlsPort();
    });
}

QPlainTextEdit* TfrmInicial::memoLog() const
{
    m_logView->showNow();
    return m_memoLog;
}

void TfrmInicial::reopenQueryConfig()
{
    m_queryConfig = m_register->readConfig();
    m_onlyTrusted = m_register->onlyTrustedAgents();
    // The switch, given, wins over the setting (tests ask for a free port with 0).
    if (!m_options.agentTlsPort) {
        m_tlsPort = m_register->agentTlsPort();
        m_tlsServer->setPort(m_tlsPort);
    }
    const AgentDirectory::Matching matching = AgentDirectory::matchingFor(m_queryConfig.tipoConex);
    // Names are looked up only where they are compared: under HOST.
    m_server->setPeerNamesWanted(matching == AgentDirectory::Matching::Host);
    m_tlsServer->setPeerNamesWanted(matching == AgentDirectory::Matching::Host);
    m_directory->setMatching(matching);
}

QString TfrmInicial::tipoConex() const
{
    return m_queryConfig.tipoConex;
}

void TfrmInicial::refreshTipoConexLabel()
{
    m_lbTipoConex->setText(tipoConex());
}

std::optional<Station> TfrmInicial::stationOf(const QTreeWidgetItem* row) const
{
    if (!row)
        return std::nullopt;
    const auto found = m_stationOf.constFind(row->data(ColIcon, kCodRole).toInt());
    if (found == m_stationOf.cend())
        return std::nullopt;
    return *found;
}

std::optional<Station> TfrmInicial::focusedStation() const
{
    return stationOf(m_list->currentItem());
}

QList<Station> TfrmInicial::selectedStations() const
{
    QList<Station> stations;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (!row->isSelected())
            continue;
        if (const std::optional<Station> station = stationOf(row))
            stations.append(*station);
    }
    return stations;
}

QVector<Station> TfrmInicial::listedStations() const
{
    QVector<Station> stations;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (const std::optional<Station> station = stationOf(m_list->topLevelItem(i)))
            stations.append(*station);
    }
    return stations;
}

void TfrmInicial::showPresence(int cod, bool present)
{
    if (QTreeWidgetItem* row = m_rowOf.value(cod))
        setRowIcon(row, present ? kIconConnected : presenceIcon(cod));
}

int TfrmInicial::presenceIcon(int cod) const
{
    if (m_directory->isPresent(cod))
        return kIconConnected;
    return m_elsewhere.contains(cod) ? kIconElsewhere : kIconNoAgent;
}

void TfrmInicial::showAllPresence()
{
    // Only rows whose icon changes are touched: after a reload every row already shows "no
    // agent", and setting it again would have the view relayout the whole list.
    for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it) {
        const int icon = presenceIcon(it.key());
        if (rowIconIndex(it.value()) != icon)
            setRowIcon(it.value(), icon);
    }
}

void TfrmInicial::setRowIcon(QTreeWidgetItem* row, int index)
{
    row->setData(ColIcon, Qt::UserRole, index);
    row->setIcon(ColIcon, rowIcon(index));
}

int TfrmInicial::rowIconIndex(const QTreeWidgetItem* row)
{
    bool ok = false;
    const int index = row->data(ColIcon, Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

void TfrmInicial::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow: closed to input until the splash period is over; start-up enables it then.
    if (!event->spontaneous())
        setEnabled(false);
}

void TfrmInicial::btEstacoesClick()
{
    KelvarinApplication::guarded([this] {
        // A database made or put back since the last look is used from this opening on.
        if (checkDatabase())
            ListaEstacoes();
        Skin::bringForward(m_registryWindow);
    });
}

void TfrmInicial::MenuEstacoesClick()
{
    KelvarinApplication::guarded([this] { m_btEstacoes->click(); });
}

void TfrmInicial::SubMenuConfigClick()
{
    KelvarinApplication::guarded([this] {
        if (checkDatabase())
            ListaEstacoes();
        Skin::bringForward(m_settingsWindow);
    });
}

void TfrmInicial::SubMenuSobreClick()
{
    KelvarinApplication::guarded([this] {
        SobreDialog sobre(this);
        sobre.exec();
    });
}

void TfrmInicial::PmLigarClick()
{
    KelvarinApplication::guarded([this] {
        const QList<Station> selected = selectedStations();
        if (selected.isEmpty()) {
            MessageBox::plain(this, kSemEstacao);
            return;
        }
        if (selected.size() == 1) {
            const Station& station = selected.first();
            if (station.macAdress.isEmpty()) {
                MessageBox::error(this, kLigarCaption, kSemMac);
                return;
            }
            // A MAC stored by another tool may be no address at all; that is the register's
            // fault to mend, not the network's.
            if (!MacAddress::isValid(station.macAdress)) {
                MessageBox::error(this, kLigarCaption, kMacInvalido + station.macAdress);
                return;
            }
            // A station on another console's LAN is woken by that console.
            if (const QString lan = m_sharing ? m_sharing->consoleForAddress(station.ip) : QString();
                !lan.isEmpty()) {
                const RoutedCommand result
                    = m_sharing->route(lan, station.cod, Protocol::bytes(Protocol::kLigar));
                const QString name = m_sharing->nameOf(lan);
                if (result.estado == QLatin1String(CommandRelay::kSent))
                    m_log->append(QStringLiteral("Ligar Estação - ") + EventLog::stamp()
                        + QStringLiteral(" - ") + station.nome + QStringLiteral(" (pelo console ") + name
                        + QLatin1Char(')'));
                else if (result.estado == QLatin1String(CommandRelay::kTimedOut))
                    MessageBox::plain(this, ConsoleAgentLink::timedOutText(name));
                else
                    MessageBox::error(this, kLigarCaption, kLigarFalhou);
                return;
            }
            // The name is the focused row's; with no focused row it is the row that was switched on.
            const std::optional<Station> focused = focusedStation();
            const ConsoleWake::Outcome outcome
                = m_wake->wake({ station }, { focused ? focused->nome : station.nome }).first();
            if (outcome.result == ConsoleWake::Result::Failed)
                MessageBox::error(this, kLigarCaption, kLigarFalhou);
            else if (outcome.result == ConsoleWake::Result::NoAgent)
                MessageBox::warning(this, kLigarCaption, noAgentText(outcome));
            return;
        }
        if (!MessageBox::question(
                this, kLigarCaption, QStringLiteral("Ligar %1 estações?").arg(selected.size())))
            return;
        QList<Station> wakeable;
        QStringList badMac;
        QStringList noMac;
        QStringList unanswered;
        QStringList failed;
        int sent = 0;
        for (const Station& station : selected) {
            if (!station.macAdress.isEmpty() && !MacAddress::isValid(station.macAdress)) {
                badMac.append(station.nome);
                continue;
            }
            // As for one station: one on another console's LAN is woken by that console, one
            // station after the other.
            const QString lan = m_sharing && !station.macAdress.isEmpty()
                ? m_sharing->consoleForAddress(station.ip)
                : QString();
            if (lan.isEmpty()) {
                wakeable.append(station);
                continue;
            }
            const RoutedCommand result
                = m_sharing->route(lan, station.cod, Protocol::bytes(Protocol::kLigar));
            if (result.estado == QLatin1String(CommandRelay::kSent)) {
                ++sent;
                m_log->append(QStringLiteral("Ligar Estação - ") + EventLog::stamp() + QStringLiteral(" - ")
                    + station.nome + QStringLiteral(" (pelo console ") + m_sharing->nameOf(lan)
                    + QLatin1Char(')'));
            } else if (result.estado == QLatin1String(CommandRelay::kTimedOut)) {
                unanswered.append(station.nome);
            } else {
                failed.append(station.nome);
            }
        }
        const QList<ConsoleWake::Outcome> outcomes = m_wake->wake(wakeable);
        QStringList noAgent;
        for (const ConsoleWake::Outcome& outcome : outcomes) {
            switch (outcome.result) {
            case ConsoleWake::Result::Sent:
            case ConsoleWake::Result::Relayed:
                ++sent;
                break;
            case ConsoleWake::Result::NoAgent:
                noAgent.append(outcome.nome);
                break;
            case ConsoleWake::Result::NoMac:
                noMac.append(outcome.nome);
                break;
            case ConsoleWake::Result::Failed:
                failed.append(outcome.nome);
                break;
            }
        }
        QString text = QStringLiteral("%1 estações: %2 pacotes enviados").arg(selected.size()).arg(sent);
        const struct
        {
            const QStringList& names;
            QString label;
        } parts[] = {
            { noMac, QStringLiteral("sem MAC cadastrado") },
            { badMac, QStringLiteral("com Mac Adress cadastrado inválido") },
            { noAgent, QStringLiteral("em outra rede sem agente conectado") },
            { unanswered, QStringLiteral("sem resposta do console da sua rede") },
            { failed, QStringLiteral("sem envio") },
        };
        for (const auto& part : parts) {
            if (!part.names.isEmpty())
                text += QStringLiteral(", %1 %2: %3")
                            .arg(part.names.size())
                            .arg(part.label, part.names.join(QStringLiteral(", ")));
        }
        MessageBox::plain(this, text + QLatin1Char('.'));
    });
}

QString TfrmInicial::noAgentText(const ConsoleWake::Outcome& outcome)
{
    return QStringLiteral("Nenhum agente conectado na rede da estação %1 (%2). O pacote foi enviado ao "
                          "broadcast dirigido %3, que só chega se o roteador o encaminhar.")
        .arg(outcome.nome, outcome.subnet, outcome.directed);
}

void TfrmInicial::PmReiniciarClick()
{
    KelvarinApplication::guarded([this] {
        const QList<Station> selected = selectedStations();
        if (selected.size() > 1)
            m_agentLink->runOnSelection(Protocol::bytes(Protocol::kReiniciar), QStringLiteral("Reiniciar"),
                QStringLiteral("Reiniciar Estação - "), selected);
        else
            m_agentLink->PmReiniciarClick();
    });
}

void TfrmInicial::PmDesligarClick()
{
    KelvarinApplication::guarded([this] {
        const QList<Station> selected = selectedStations();
        if (selected.size() > 1)
            m_agentLink->runOnSelection(Protocol::bytes(Protocol::kDesligar), QStringLiteral("Desligar"),
                QStringLiteral("Desligar Estação - "), selected);
        else
            m_agentLink->PmDesligarClick();
    });
}

void TfrmInicial::PmCapturarMacClick()
{
    KelvarinApplication::guarded([this] { m_agentLink->PmCapturarMacClick(); });
}
