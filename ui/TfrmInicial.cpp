// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TfrmInicial.h"

#include "ui/AppTitle.h"

#include "core/CoreError.h"
#include "core/CountText.h"
#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/OncePerTurn.h"
#include "core/Protocol.h"
#include "core/StationCommand.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/ServerProbe.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/LocalAddressLookup.h"
#include "service/ConsoleAgentLink.h"
#include "service/ConsoleService.h"
#include "service/ConsoleSharing.h"
#include "service/OutcomeText.h"
#include "service/StationFilter.h"
#include "ui/EventLogView.h"
#include "ui/GrowingArea.h"
#include "ui/HeaderStrip.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/PictureButton.h"
#include "ui/ResultsWindow.h"
#include "ui/Skin.h"
#include "ui/SobreDialog.h"
#include "ui/StationListDelegate.h"

#include <QAction>
#include <QComboBox>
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
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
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
constexpr int kClientWidth = 759;
constexpr int kClientHeight = 516;
constexpr int kStatusBarHeight = 19;
constexpr int kIconColumnWidth = 23;
constexpr int kColumnWidth = 95;
// The share of a wider window the list takes; the panel and the log take the rest.
constexpr double kListShare = 0.6;
// A command on more stations than this shows its outcomes in the results window, one line a station.
constexpr int kBoxedOutcomes = 10;
const QString kTodasAsSalas = QStringLiteral("Todas as salas");

// "1 estação", "311 estações".
QString counted(qsizetype count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

} // namespace

const QString TfrmInicial::kStatusAtivo = QStringLiteral("ATIVO");
const QString TfrmInicial::kStatusInativo = QStringLiteral("INATIVO");
const QString TfrmInicial::kStatusSoConfiaveis = QStringLiteral("ATIVO - SÓ AGENTES TLS");
const QString TfrmInicial::kServidorFora = QStringLiteral("SEM CONEXÃO COM O SERVIDOR");

const QString TfrmInicial::kMaquinaDesligada = QStringLiteral("Máquina Desligada ou fora da Rede!");
const QString TfrmInicial::kMacCadastrado = QStringLiteral("Mac cadastrado com sucesso");
const QString TfrmInicial::kSemEstacao = QStringLiteral("Selecione uma estação na lista.");

TfrmInicial::TfrmInicial(const ConsoleOptions& options, StationRegister* stationRegister, QWidget* parent)
    : QMainWindow(parent)
{
    m_service = new ConsoleService(options, stationRegister, this);
    connectService();
}

TfrmInicial::TfrmInicial(ConsoleService* service, QWidget* parent)
    : QMainWindow(parent)
    , m_service(service)
{
    connectService();
}

void TfrmInicial::connectService()
{
    // The rows' presence and MACs follow the service by themselves; the window reloads them.
    m_model = new StationModel(m_service, this);
    buildWindow();
    m_logView = new EventLogView(m_service->eventLog(), m_memoLog, this);
    StationRegister* stations = m_service->stationRegister();
    connect(stations, &StationRegister::stationsChanged, this, &TfrmInicial::onStationsChanged);
    connect(stations, &StationRegister::configChanged, this, &TfrmInicial::onConfigChanged);
    connect(m_service, &ConsoleService::macCaptureEnded, this, &TfrmInicial::showMacCapture);
    connect(m_service, &ConsoleService::listeningAgain, this, &TfrmInicial::showStatus);
    connect(m_service, &ConsoleService::failed, this,
        [](const QString& text) { KelvarinApplication::reportError(text); });
    // The panel says when the server is out of reach; the list keeps what it last showed.
    connect(m_service, &ConsoleService::sharingConnectionChanged, this,
        [this](bool connected) { m_lbDirBanco->setText(connected ? databaseFolder() : kServidorFora); });
}

TfrmInicial::~TfrmInicial()
{
    // Whatever the service still says on its way out (agents dropped as its listeners close) reaches no
    // row: the window is going anyway, and ten thousand icons set on the way out would only cost time.
    m_model->detach();
    disconnect(m_service->stationRegister(), nullptr, this, nullptr);
    disconnect(m_service, nullptr, this, nullptr);
    if (m_service->parent() == this)
        delete m_service;
}

EventLog* TfrmInicial::eventLog() const
{
    return m_service->eventLog();
}

AgentServer* TfrmInicial::serverSocket() const
{
    return m_service->agentServer();
}

AgentTlsServer* TfrmInicial::tlsServer() const
{
    return m_service->tlsServer();
}

AgentDirectory* TfrmInicial::agentDirectory() const
{
    return m_service->agentDirectory();
}

StationRegister* TfrmInicial::stationRegister() const
{
    return m_service->stationRegister();
}

ConsoleSharing* TfrmInicial::sharing() const
{
    return m_service->sharing();
}

const ConsoleOptions& TfrmInicial::options() const
{
    return m_service->options();
}

void TfrmInicial::buildWindow()
{
    setObjectName(QStringLiteral("frmInicial"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/kelvarin.svg")));
    // The design's size is where it opens and the least it takes; it grows and maximises for an office of
    // hundreds.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(Skin::font(8));

    // Main menu.
    QMenu* menuCadastro = menuBar()->addMenu(QStringLiteral("&Cadastro"));
    menuCadastro->setObjectName(QStringLiteral("MenuCadastro"));
    QAction* menuEstacoes = menuCadastro->addAction(QStringLiteral("&Estações"));
    menuEstacoes->setObjectName(QStringLiteral("MenuEstacoes"));
    connect(menuEstacoes, &QAction::triggered, this, [this] { MenuEstacoesClick(); });

    QMenu* menuSistema = menuBar()->addMenu(QStringLiteral("&Sistema"));
    menuSistema->setObjectName(QStringLiteral("MenuSistema"));
    QAction* subMenuConfig = menuSistema->addAction(QStringLiteral("&Configurações"));
    subMenuConfig->setObjectName(QStringLiteral("SubMenuConfig"));
    connect(subMenuConfig, &QAction::triggered, this, [this] { SubMenuConfigClick(); });
    QAction* subMenuSobre = menuSistema->addAction(QStringLiteral("S&obre"));
    subMenuSobre->setObjectName(QStringLiteral("SubMenuSobre"));
    connect(subMenuSobre, &QAction::triggered, this, [this] { SubMenuSobreClick(); });

    // The client area, laid out at fixed positions for the design's size; the list and the log take the
    // growth (GrowingArea's table of shares below).
    auto* client = new GrowingArea(QSize(kClientWidth, kClientHeight), this);
    m_client = client;
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setMinimumSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    auto* barraSuperior = new QFrame(client);
    barraSuperior->setObjectName(QStringLiteral("BarraSuperior"));
    barraSuperior->setFrameShape(QFrame::StyledPanel);
    client->place(barraSuperior, { -1, -1, 761, 66 }, { 0, 0, 1, 0 });

    auto* btEstacoes = new PictureButton(barraSuperior);
    btEstacoes->setObjectName(QStringLiteral("btEstacoes"));
    btEstacoes->setPictureLayout(PictureButton::Layout::PictureOnly);
    btEstacoes->setPicture(QIcon(QStringLiteral(":/icons/monitor-48.svg")), QSize(48, 48));
    btEstacoes->setToolTip(QStringLiteral("Cadastro de Estações"));
    btEstacoes->setGeometry(2, 1, 70, 60);
    connect(btEstacoes, &QAbstractButton::clicked, this, [this] { btEstacoesClick(); });
    m_btEstacoes = btEstacoes;

    // Searching and rooms, in the bar above the list.
    m_edPesquisa = new QLineEdit(barraSuperior);
    m_edPesquisa->setObjectName(QStringLiteral("edPesquisa"));
    m_edPesquisa->setFont(Skin::font(8));
    m_edPesquisa->setPlaceholderText(QStringLiteral("Pesquisar (Ctrl+F)"));
    m_edPesquisa->setToolTip(
        QStringLiteral("Mostra só as estações cujo nome, host, IP, Mac Adress ou sala têm o "
                       "texto (acentos e maiúsculas não contam); Esc limpa"));
    m_edPesquisa->setClearButtonEnabled(true);
    m_edPesquisa->setGeometry(80, 21, 210, 22);
    connect(m_edPesquisa, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_proxy->setSearch(text);
        m_counts->request();
    });
    auto* focusSearch = new QShortcut(QKeySequence::Find, this);
    connect(focusSearch, &QShortcut::activated, this, [this] {
        m_edPesquisa->setFocus(Qt::ShortcutFocusReason);
        m_edPesquisa->selectAll();
    });
    auto* clearSearch = new QShortcut(QKeySequence(Qt::Key_Escape), m_edPesquisa);
    clearSearch->setContext(Qt::WidgetShortcut);
    connect(clearSearch, &QShortcut::activated, m_edPesquisa, &QLineEdit::clear);

    m_cbSala = new QComboBox(barraSuperior);
    m_cbSala->setObjectName(QStringLiteral("cbSala"));
    m_cbSala->setFont(Skin::font(8));
    m_cbSala->setToolTip(QStringLiteral("Mostra todas as estações ou só as de uma sala"));
    m_cbSala->setGeometry(298, 21, 160, 22);
    m_cbSala->addItem(kTodasAsSalas);
    connect(m_cbSala, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_proxy->setRoom(index <= 0 ? QString() : m_cbSala->itemText(index));
        m_btSelecionarSala->setEnabled(index > 0);
        m_counts->request();
    });
    m_btSelecionarSala = new QPushButton(QStringLiteral("Selecionar sala"), barraSuperior);
    m_btSelecionarSala->setObjectName(QStringLiteral("btSelecionarSala"));
    m_btSelecionarSala->setFont(Skin::font(8));
    m_btSelecionarSala->setToolTip(
        QStringLiteral("Seleciona todas as estações da sala, para qualquer comando"));
    m_btSelecionarSala->setGeometry(464, 20, 110, 24);
    m_btSelecionarSala->setEnabled(false);
    connect(m_btSelecionarSala, &QAbstractButton::clicked, this,
        [this] { selectRoom(m_cbSala->currentIndex() > 0 ? m_cbSala->currentText() : QString()); });
    // Without rooms in the register there is nothing to pick: the bar looks as it always did.
    m_cbSala->hide();
    m_btSelecionarSala->hide();

    auto* headerMaquinas
        = new HeaderStrip(QList<HeaderStrip::Column> { { QString(), 23 }, { QStringLiteral("Nome"), 93 },
                              { QStringLiteral("Host"), 95 }, { QStringLiteral("Ip"), 96 },
                              { QStringLiteral("Mac Adress"), 98 } },
            client);
    headerMaquinas->setObjectName(QStringLiteral("headerMaquinas"));
    headerMaquinas->setFont(Skin::font(8));
    client->place(headerMaquinas, { -1, 63, 406, 23 }, { 0, 0, kListShare, 0 });
    m_header = headerMaquinas;
    // A click on a caption sorts by that column; a second one turns the order round.
    connect(headerMaquinas, &HeaderStrip::columnClicked, this, [this](int column) { sortBy(column); });

    m_list = new QTreeView(client);
    m_list->setObjectName(QStringLiteral("listEstacoes"));
    client->place(m_list, { -1, 84, 405, 413 }, { 0, 0, kListShare, 1 });
    m_list->setFont(Skin::font(8));
    // Everything the list shows is read through the proxy: the room, the search and the order.
    m_proxy = new StationFilter(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_delegate = new StationListDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_proxy);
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
    connect(header, &QHeaderView::sectionResized, this, [this] { followColumns(); });
    // The hint shows over empty space as well as over rows, so the viewport carries it too.
    m_list->setToolTip(kListHint);
    m_list->viewport()->setToolTip(kListHint);

    m_popup = new QMenu(m_list);
    m_popup->setObjectName(QStringLiteral("PopupMenuListaEstacoes"));
    // One item a station command, in the table's order.
    for (const StationCommand& command : StationCommand::all()) {
        // The first letters (L, R, D, C) differ, so each is the item's key.
        QAction* action
            = m_popup->addAction(QIcon(QString::fromLatin1(command.icon)), QLatin1Char('&') + command.text());
        action->setObjectName(QString::fromLatin1(command.action));
        const StationCommand::Id id = command.id;
        connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
    }
    m_popup->addSeparator();
    QAction* history = m_popup->addAction(
        QIcon(QStringLiteral(":/icons/popup-historico.svg")), QStringLiteral("&Histórico da estação"));
    history->setObjectName(QStringLiteral("PmHistorico"));
    connect(history, &QAction::triggered, this, &TfrmInicial::PmHistoricoClick);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { m_popup->popup(m_list->viewport()->mapToGlobal(pos)); });

    auto* groupBox = new QGroupBox(QStringLiteral("Dados do Servidor"), client);
    groupBox->setObjectName(QStringLiteral("GroupBox1"));
    groupBox->setFont(Skin::font(8, true));
    client->place(groupBox, { 406, 67, 353, 137 }, { kListShare, 0, 1 - kListShare, 0 });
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
    client->place(m_memoLog, { 406, 208, 354, 161 }, { kListShare, 0, 1 - kListShare, 1 });
    m_memoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memoLog->setFont(Skin::font(8));
    // The log is the console's record: a stray key must never change a line of it. A click still
    // focuses it, so its text can be selected and copied, but Tab passes it by.
    m_memoLog->setReadOnly(true);
    m_memoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_memoLog->setFocusPolicy(Qt::ClickFocus);
    // A console runs for months: only the newest lines stay (EventLogView keeps them).

    auto* logo = new QLabel(client);
    logo->setObjectName(QStringLiteral("AdvOfficeImage1"));
    client->place(logo, { 621, 371, 133, 125 }, { 1, 1, 0, 0 });
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(QIcon(QStringLiteral(":/images/logo.svg")).pixmap(QSize(120, 120)));

    auto* statusBar = new QStatusBar(client);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setSizeGripEnabled(false);
    client->place(
        statusBar, { 0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight }, { 0, 1, 1, 0 });
    m_lbContagem = new QLabel(statusBar);
    m_lbContagem->setObjectName(QStringLiteral("lbContagem"));
    m_lbContagem->setFont(Skin::font(8));
    statusBar->addWidget(m_lbContagem, 1);
    m_counts = new OncePerTurn([this] { showCounts(); }, this);
    // The counts follow the rows, their agents and the highlight, once a turn however many change.
    connect(m_model, &QAbstractItemModel::modelReset, m_counts, &OncePerTurn::request);
    connect(m_model, &QAbstractItemModel::dataChanged, m_counts, &OncePerTurn::request);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, m_counts, &OncePerTurn::request);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, m_counts, &OncePerTurn::request);
    connect(m_proxy, &QAbstractItemModel::modelReset, m_counts, &OncePerTurn::request);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, m_counts, &OncePerTurn::request);
    connect(
        m_list->selectionModel(), &QItemSelectionModel::selectionChanged, m_counts, &OncePerTurn::request);

    // The window opens at the design's size, inside the screen's available area.
    adjustSize();
    placeOnScreen();
}

void TfrmInicial::placeOnScreen()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame is known once the window is shown; before, the window is taken without one.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize room = available.size() - frame;
    const QSize design = m_client->designSize() + (size() - m_client->size());
    // A screen smaller than the design (a large scale factor on a small screen) gets a window of its
    // size, the list and the log giving up what is missing, rather than one that opens off it.
    const QSize missing = (design - room).expandedTo(QSize(0, 0));
    m_client->setMinimumSize(m_client->designSize() - missing);
    // The window's own least size follows at once, so the resize below is not held to the old one.
    layout()->activate();
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
    const QSize outer = size() + frame;
    move(available.left() + qMax(0, (available.width() - outer.width()) / 2),
        available.top() + qMax(0, (available.height() - outer.height()) / 2));
}

void TfrmInicial::sortBy(int column)
{
    // The register's order until a caption is clicked; the same caption again turns the order round.
    const bool same = m_proxy->sortColumn() == column;
    const Qt::SortOrder order
        = same && m_proxy->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_proxy->sort(column, order);
    followColumns();
}

void TfrmInicial::fitColumns()
{
    // Host, IP and MAC are at least their design width and as wide as their longest shown text; the name
    // takes what is left.
    QHeaderView* header = m_list->header();
    for (int column : { int(ColHost), int(ColIp), int(ColMac) })
        header->resizeSection(
            column, qMax(kColumnWidth, static_cast<QAbstractItemView*>(m_list)->sizeHintForColumn(column)));
    followColumns();
}

void TfrmInicial::followColumns()
{
    QHeaderView* header = m_list->header();
    // At the design's width the captions keep their design cells; once the columns move they follow them.
    const bool design = m_list->width() <= 405 && header->sectionSize(ColHost) == kColumnWidth
        && header->sectionSize(ColIp) == kColumnWidth && header->sectionSize(ColMac) == kColumnWidth;
    const QStringList captions { QString(), QStringLiteral("Nome"), QStringLiteral("Host"),
        QStringLiteral("Ip"), QStringLiteral("Mac Adress") };
    const QList<int> designWidths { 23, 93, 95, 96, 98 };
    QList<HeaderStrip::Column> columns;
    for (int i = 0; i < captions.size(); ++i) {
        QString caption = captions.at(i);
        if (m_proxy->sortColumn() == i && i != ColIcon)
            caption
                += m_proxy->sortOrder() == Qt::AscendingOrder ? QStringLiteral(" ▲") : QStringLiteral(" ▼");
        columns.append({ caption, design ? designWidths.at(i) : header->sectionSize(i) + (i == 0 ? 1 : 0) });
    }
    m_header->setColumns(columns);
}

void TfrmInicial::fillRooms()
{
    const QStringList rooms = m_service->rooms();
    const QString picked = m_cbSala->currentIndex() > 0 ? m_cbSala->currentText() : QString();
    const QSignalBlocker quiet(m_cbSala);
    m_cbSala->clear();
    m_cbSala->addItem(kTodasAsSalas);
    m_cbSala->addItems(rooms);
    // The room picked stays picked while it has stations; a room gone leaves every station shown.
    int index = 0;
    for (int i = 0; i < rooms.size() && !picked.isEmpty(); ++i) {
        if (StationFilter::folded(rooms.at(i)) == StationFilter::folded(picked))
            index = i + 1;
    }
    m_cbSala->setCurrentIndex(index);
    m_proxy->setRoom(index > 0 ? m_cbSala->itemText(index) : QString());
    m_btSelecionarSala->setEnabled(index > 0);
    m_cbSala->setVisible(!rooms.isEmpty());
    m_btSelecionarSala->setVisible(!rooms.isEmpty());
}

void TfrmInicial::selectRoom(const QString& sala)
{
    if (sala.trimmed().isEmpty())
        return;
    // The whole room: a search that hides some of it is cleared first.
    m_edPesquisa->clear();
    const QString key = StationFilter::folded(sala);
    QItemSelection rows;
    int first = -1;
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex source = m_proxy->mapToSource(rowIndex(row));
        if (StationFilter::folded(m_model->stationAt(source.row()).sala) != key)
            continue;
        rows.select(rowIndex(row, ColIcon), rowIndex(row, ColMac));
        if (first < 0)
            first = row;
    }
    if (first < 0)
        return;
    m_list->selectionModel()->setCurrentIndex(rowIndex(first), QItemSelectionModel::NoUpdate);
    m_list->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->setFocus(Qt::OtherFocusReason);
}

QString TfrmInicial::countsText() const
{
    const int withAgent = m_model->withAgentCount();
    QString text = counted(m_model->rowCount(), "estação", "estações")
        + QStringLiteral(" · %1 com agente").arg(withAgent) + QStringLiteral(" · ")
        + counted(highlightedRows().size(), "selecionada", "selecionadas");
    if (m_proxy->isFiltering())
        text += QStringLiteral(" · mostrando %1").arg(m_proxy->rowCount());
    return text;
}

void TfrmInicial::showCounts()
{
    m_lbContagem->setText(countsText());
}

QString TfrmInicial::databaseFolder() const
{
    return m_service->databaseFolder();
}

void TfrmInicial::FormCreate()
{
    // Where the database is looked for shows whatever happens next.
    m_lbDirBanco->setText(databaseFolder());
    m_lbDirBanco->setToolTip(databaseFolder());
    if (options().showSplash && !m_openedLate)
        options().showSplash();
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
    m_service->loadTrustedLink();
    // On a shared register the console joins the others before its first list, so it hears of every
    // change from then on.
    m_service->joinSharing();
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
    m_service->writeStartLog(listenerFailure.isEmpty());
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
    if (!m_service->ensureDatabase())
        return false;
    refreshTipoConexLabel();
    return true;
}

void TfrmInicial::followTlsPort()
{
    m_service->followTlsPort();
    showStatus();
}

void TfrmInicial::fillList()
{
    // The model resets: no row highlighted, none focused, every one "no agent" until its agent is tied.
    m_service->loadStations();
    m_model->reload();
    fillRooms();
    fitColumns();
}

void TfrmInicial::refreshStations()
{
    // The focused station stays focused when it is still listed, so an operator's click is not undone
    // by a change made elsewhere.
    const std::optional<Station> focused = focusedStation();
    // The service has read the rows again and tied the agents to them already.
    m_model->reload();
    m_model->showAllPresence();
    if (focused) {
        const int row = m_proxy->mapFromSource(m_model->index(m_model->rowOf(focused->cod), ColIcon)).row();
        if (row >= 0)
            setFocusedRow(row);
    }
}

void TfrmInicial::ListaEstacoes()
{
    m_listLoaded = false;
    checkDatabase();
    fillList();
    m_listLoaded = true;

    // Restarting drops every agent connection; the agents connect again and mark their rows.
    try {
        m_service->restartAgentLink();
    } catch (const CoreError&) {
        m_lbStatus->setText(kStatusInativo);
        throw;
    }
    showStatus();
}

void TfrmInicial::showStatus()
{
    if (!m_listLoaded)
        return;
    if (m_service->onlyTrusted())
        m_lbStatus->setText(m_service->tlsServer()->isListening() ? kStatusSoConfiaveis : kStatusInativo);
    else if (m_lbStatus->text() != kStatusInativo || m_service->agentServer()->isListening())
        m_lbStatus->setText(kStatusAtivo);
}

void TfrmInicial::onStationsChanged()
{
    // Runs inside the write that changed the register: the operation that made it still
    // has its own box to show. An error of the reload is reported after that box.
    try {
        // Another console's change only rereads the rows: the agents connected here stay connected.
        if (m_service->stationRegister()->isChangeElsewhere())
            refreshStations();
        else
            ListaEstacoes();
    } catch (const std::exception& error) {
        const QString text = dynamic_cast<const CoreError*>(&error)
            ? static_cast<const CoreError&>(error).text()
            : QString::fromUtf8(error.what());
        QMetaObject::invokeMethod(
            this, [text] { KelvarinApplication::reportError(text); }, Qt::QueuedConnection);
    }
}

void TfrmInicial::onConfigChanged()
{
    KelvarinApplication::guarded([this] {
        const bool wasOnlyTrusted = m_service->onlyTrusted();
        reopenQueryConfig();
        refreshTipoConexLabel();
        if (m_service->stationRegister()->isChangeElsewhere())
            showStatus();
        // Opening or closing the plain port is a reconnect like any reload.
        if (m_service->onlyTrusted() != wasOnlyTrusted)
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
    m_service->readConfig();
}

QString TfrmInicial::tipoConex() const
{
    return m_service->tipoConex();
}

void TfrmInicial::refreshTipoConexLabel()
{
    m_lbTipoConex->setText(tipoConex());
}

QSortFilterProxyModel* TfrmInicial::stationProxy() const
{
    return m_proxy;
}

int TfrmInicial::rowCount() const
{
    return m_proxy->rowCount();
}

QModelIndex TfrmInicial::rowIndex(int row, Column column) const
{
    return m_proxy->index(row, column);
}

QString TfrmInicial::rowText(int row, Column column) const
{
    return rowIndex(row, column).data().toString();
}

int TfrmInicial::rowIcon(int row) const
{
    bool ok = false;
    const int index = rowIndex(row).data(StationModel::PresenceRole).toInt(&ok);
    return ok ? index : -1;
}

int TfrmInicial::rowNamed(const QString& nome) const
{
    for (int row = 0; row < rowCount(); ++row) {
        if (rowText(row, ColNome) == nome)
            return row;
    }
    return -1;
}

std::optional<Station> TfrmInicial::stationAt(int row) const
{
    const QVariant cod = rowIndex(row).data(StationModel::CodRole);
    if (!cod.isValid())
        return std::nullopt;
    return m_service->station(cod.toInt());
}

int TfrmInicial::focusedRow() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TfrmInicial::setFocusedRow(int row)
{
    m_list->setCurrentIndex(rowIndex(row));
}

void TfrmInicial::highlightRow(int row, bool on)
{
    m_list->selectionModel()->select(rowIndex(row),
        (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

bool TfrmInicial::isRowHighlighted(int row) const
{
    const QModelIndex index = rowIndex(row);
    return index.isValid() && m_list->selectionModel()->isSelected(index);
}

QList<int> TfrmInicial::highlightedRows() const
{
    // Read from the selection's ranges, not by asking every row: a list of ten thousand with one row
    // highlighted costs one range.
    QList<int> rows;
    for (const QItemSelectionRange& range : m_list->selectionModel()->selection()) {
        if (range.left() > ColIcon || !range.isValid())
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::optional<Station> TfrmInicial::focusedStation() const
{
    return stationAt(focusedRow());
}

QList<Station> TfrmInicial::selectedStations() const
{
    // The highlighted rows, never the focused row for itself: with several rows picked, the keyboard
    // can move the focus to a row it leaves unhighlighted (Ctrl and an arrow).
    QList<Station> stations;
    for (int row : highlightedRows()) {
        if (const std::optional<Station> station = stationAt(row))
            stations.append(*station);
    }
    return stations;
}

QVector<Station> TfrmInicial::listedStations() const
{
    QVector<Station> stations;
    stations.reserve(rowCount());
    for (int row = 0; row < rowCount(); ++row) {
        if (const std::optional<Station> station = stationAt(row))
            stations.append(*station);
    }
    return stations;
}

void TfrmInicial::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Once shown the frame is known: the first showing is placed again with it.
    if (!event->spontaneous() && !m_placed) {
        m_placed = true;
        placeOnScreen();
    }
    // FormShow: closed to input until the splash period is over; start-up enables it then.
    if (!event->spontaneous())
        setEnabled(false);
}

void TfrmInicial::setOperator(const Operator& op)
{
    m_operator = op;
}

CommandOrigin TfrmInicial::origin() const
{
    CommandOrigin given;
    if (m_operator)
        given.user = m_operator->nome;
    return given;
}

bool TfrmInicial::operatorMayChangeRegister()
{
    if (!m_operator || m_operator->mayChangeRegister())
        return true;
    MessageBox::error(this, AppTitle::caption(),
        QStringLiteral("O operador %1 não pode alterar o cadastro nem as configurações.")
            .arg(m_operator->nome));
    return false;
}

bool TfrmInicial::operatorMayCommand(const QList<Station>& stations)
{
    if (!m_operator)
        return true;
    QStringList refused;
    for (const Station& station : stations) {
        if (!m_operator->mayCommandIn(station.sala))
            refused.append(station.nome);
    }
    if (refused.isEmpty())
        return true;
    // Nothing goes: a command on a selection reaches all of it or none.
    MessageBox::error(this, AppTitle::caption(),
        QStringLiteral("O operador %1 não pode comandar %2: %3. Nada foi enviado.")
            .arg(m_operator->nome,
                refused.size() == 1 ? QStringLiteral("a estação") : QStringLiteral("as estações"),
                refused.join(QStringLiteral(", "))));
    return false;
}

void TfrmInicial::btEstacoesClick()
{
    KelvarinApplication::guarded([this] {
        if (!operatorMayChangeRegister())
            return;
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
        if (!operatorMayChangeRegister())
            return;
        if (checkDatabase())
            ListaEstacoes();
        Skin::bringForward(m_settingsWindow);
    });
}

void TfrmInicial::setPlansWindow(QWidget* window)
{
    m_plansWindow = window;
    if (!window) {
        delete m_subMenuAgendamentos;
        m_subMenuAgendamentos = nullptr;
        return;
    }
    if (m_subMenuAgendamentos)
        return;
    // Between the settings and the About box; a console given no plans window has the menu as it always was.
    auto* menuSistema = findChild<QMenu*>(QStringLiteral("MenuSistema"));
    auto* subMenuSobre = findChild<QAction*>(QStringLiteral("SubMenuSobre"));
    m_subMenuAgendamentos = new QAction(QStringLiteral("&Agendamentos"), menuSistema);
    m_subMenuAgendamentos->setObjectName(QStringLiteral("SubMenuAgendamentos"));
    menuSistema->insertAction(subMenuSobre, m_subMenuAgendamentos);
    connect(m_subMenuAgendamentos, &QAction::triggered, this, [this] { SubMenuAgendamentosClick(); });
}

void TfrmInicial::SubMenuAgendamentosClick()
{
    KelvarinApplication::guarded([this] {
        if (!operatorMayChangeRegister())
            return;
        if (checkDatabase())
            ListaEstacoes();
        Skin::bringForward(m_plansWindow);
    });
}

void TfrmInicial::SubMenuSobreClick()
{
    KelvarinApplication::guarded([this] {
        SobreDialog sobre(this);
        sobre.exec();
    });
}

void TfrmInicial::PmHistoricoClick()
{
    KelvarinApplication::guarded([this] {
        const std::optional<Station> station = focusedStation();
        if (!station)
            return;
        auto* window = new TfrmHistorico(*station, m_service->auditWriter(), this);
        m_history = window;
        window->show();
    });
}

void TfrmInicial::PmLigarClick()
{
    runCommand(StationCommand::Ligar);
}

void TfrmInicial::PmReiniciarClick()
{
    runCommand(StationCommand::Reiniciar);
}

void TfrmInicial::PmDesligarClick()
{
    runCommand(StationCommand::Desligar);
}

void TfrmInicial::PmCapturarMacClick()
{
    runCommand(StationCommand::CapturarMac);
}

void TfrmInicial::runCommand(StationCommand::Id id)
{
    KelvarinApplication::guarded([this, id] {
        const StationCommand& command = StationCommand::of(id);
        // Exactly the highlighted rows; with none, nothing is done and the operator is told.
        const QList<Station> selected = selectedStations();
        if (selected.isEmpty()) {
            MessageBox::plain(this, id == StationCommand::Ligar ? kSemEstacao : kMaquinaDesligada);
            return;
        }
        if (!operatorMayCommand(selected))
            return;
        const QPointer<TfrmInicial> window(this);
        // Asked on one station too when the setting says so; Ligar and Capturar undo nothing.
        const bool drastic = id == StationCommand::Reiniciar || id == StationCommand::Desligar;
        if (selected.size() == 1 && drastic && m_service->stationRegister()->confirmSingleCommand()
            && !MessageBox::question(this, command.verbText(),
                QStringLiteral("%1 a estação %2?").arg(command.verbText(), selected.first().nome),
                MessageBox::Answer::No))
            return;
        if (selected.size() == 1) {
            m_service->run(
                id, selected,
                [window, id](const QList<StationOutcome>& outcomes) {
                    if (window && !outcomes.isEmpty())
                        window->showOutcome(id, outcomes.first());
                },
                origin());
            return;
        }
        const QString caption = id == StationCommand::Ligar ? kLigarCaption : command.verbText();
        // Enter answers No: a slip of the key never acts on a whole room.
        if (!MessageBox::question(this, caption,
                QStringLiteral("%1 %2 estações?").arg(command.verbText()).arg(selected.size()),
                MessageBox::Answer::No))
            return;
        // Once every woken station came up or its wait is over, the selection's end is told in one
        // line, as the log has it; a long selection's in the results window, station by station.
        ConsoleService::Done verified;
        if (id == StationCommand::Ligar)
            verified = [window, id](const QList<StationOutcome>& outcomes) {
                const QString summary = ConsoleService::wakeSummary(outcomes);
                if (!window || summary.isEmpty())
                    return;
                if (outcomes.size() > kBoxedOutcomes)
                    window->showResults(id, outcomes, summary + QLatin1Char('.'));
                else
                    MessageBox::plain(window, summary + QLatin1Char('.'));
            };
        m_service->run(
            id, selected,
            [window, id](const QList<StationOutcome>& outcomes) {
                if (!window)
                    return;
                if (outcomes.size() > kBoxedOutcomes)
                    window->showResults(id, outcomes);
                else
                    window->showSummary(id, outcomes);
            },
            origin(), verified);
    });
}

QString TfrmInicial::noAgentText(const StationOutcome& outcome)
{
    return QStringLiteral("Nenhum agente conectado na rede da estação %1 (%2). O pacote foi enviado ao "
                          "broadcast dirigido %3, que só chega se o roteador o encaminhar.")
        .arg(outcome.station.nome, outcome.subnet, outcome.directed);
}

QString TfrmInicial::timedOutText(const QString& console)
{
    return CommandRelay::timedOutText(console);
}

QString TfrmInicial::failedText(const QString& console, const QString& reason)
{
    return QStringLiteral("O console %1 não conseguiu dar o comando: %2").arg(console, reason);
}

void TfrmInicial::showOutcome(StationCommand::Id id, const StationOutcome& outcome)
{
    using Result = StationOutcome::Result;
    if (id == StationCommand::Ligar) {
        switch (outcome.result) {
        case Result::Sent:
        case Result::Relayed:
        case Result::Routed:
        case Result::MacStored:
        case Result::CameUp:
        case Result::NotUp:
        case Result::AlreadyOn:
            return;
        case Result::NoMac:
            MessageBox::error(this, kLigarCaption, kSemMac);
            return;
        case Result::BadMac:
            MessageBox::error(this, kLigarCaption, kMacInvalido + outcome.station.macAdress);
            return;
        case Result::DirectedOnly:
            // The log line keeps the note; a box would only warn of what the limited broadcast covers.
            if (!outcome.limitedSent)
                MessageBox::warning(this, kLigarCaption, noAgentText(outcome));
            return;
        case Result::TimedOut:
            // Taken by the other console but never confirmed: it may have been done, and the box says so.
            MessageBox::plain(
                this, outcome.detail.isEmpty() ? timedOutText(outcome.console) : outcome.detail);
            return;
        case Result::NoAgent:
        case Result::Refused:
        case Result::Failed:
            MessageBox::error(this, kLigarCaption, kLigarFalhou);
            return;
        }
        return;
    }
    switch (outcome.result) {
    case Result::Sent:
    case Result::Relayed:
    case Result::Routed:
    case Result::CameUp:
    case Result::NotUp:
    case Result::AlreadyOn:
        return;
    case Result::MacStored:
        MessageBox::plain(this, kMacCadastrado + QStringLiteral(" - ") + outcome.station.nome);
        return;
    case Result::TimedOut:
        MessageBox::plain(this, outcome.detail.isEmpty() ? timedOutText(outcome.console) : outcome.detail);
        return;
    case Result::Refused:
    case Result::Failed:
        if (!outcome.console.isEmpty()) {
            MessageBox::plain(this, failedText(outcome.console, outcome.detail));
            return;
        }
        MessageBox::plain(this, kMaquinaDesligada);
        return;
    case Result::NoAgent:
    case Result::NoMac:
    case Result::BadMac:
    case Result::DirectedOnly:
        MessageBox::plain(this, kMaquinaDesligada);
        return;
    }
}

void TfrmInicial::showSummary(StationCommand::Id id, const QList<StationOutcome>& outcomes)
{
    using Result = StationOutcome::Result;
    int sent = 0;
    QStringList noMac;
    QStringList badMac;
    QStringList noAgent;
    QStringList failed;
    // The consoles that did not answer, each with its stations, in the order first met.
    QStringList silent;
    QHash<QString, int> silentCount;
    QStringList alreadyOn;
    for (const StationOutcome& outcome : outcomes) {
        // On already: reached, but no packet went.
        if (outcome.result == Result::AlreadyOn) {
            alreadyOn.append(outcome.station.nome);
            continue;
        }
        if (outcome.reached()) {
            ++sent;
            continue;
        }
        switch (outcome.result) {
        case Result::NoMac:
            noMac.append(outcome.station.nome);
            break;
        case Result::BadMac:
            badMac.append(outcome.station.nome);
            break;
        case Result::DirectedOnly:
            noAgent.append(outcome.station.nome);
            break;
        case Result::TimedOut:
            if (!silentCount.contains(outcome.console))
                silent.append(outcome.console);
            ++silentCount[outcome.console];
            break;
        case Result::NoAgent:
            (id == StationCommand::Ligar ? failed : noAgent).append(outcome.station.nome);
            break;
        default:
            (id == StationCommand::Ligar ? failed : noAgent).append(outcome.station.nome);
            break;
        }
    }
    const bool ligar = id == StationCommand::Ligar;
    QString text = CountText::of(outcomes.size(), QStringLiteral("estação"), QStringLiteral("estações"))
        + QStringLiteral(": ")
        + (ligar ? CountText::of(sent, QStringLiteral("pacote enviado"), QStringLiteral("pacotes enviados"))
                 : CountText::of(
                     sent, QStringLiteral("comando enviado"), QStringLiteral("comandos enviados")));
    const struct
    {
        const QStringList& names;
        QString label;
    } parts[] = {
        { noMac, QStringLiteral("sem MAC cadastrado") },
        { badMac, QStringLiteral("com Mac Adress cadastrado inválido") },
        { noAgent,
            ligar ? QStringLiteral("em outra rede sem agente conectado")
                  : QStringLiteral("sem agente conectado") },
        { failed, QStringLiteral("sem envio") },
        { alreadyOn,
            alreadyOn.size() == 1 ? QStringLiteral("já ligada, sem pacote")
                                  : QStringLiteral("já ligadas, sem pacote") },
    };
    for (const auto& part : parts) {
        if (!part.names.isEmpty())
            text += QStringLiteral(", %1 %2: %3")
                        .arg(part.names.size())
                        .arg(part.label, part.names.join(QStringLiteral(", ")));
    }
    // A console that fails or is gone is named, with how many of the stations it had.
    for (const QString& console : std::as_const(silent))
        text += QStringLiteral(", console %1 não respondeu: ").arg(console)
            + CountText::of(
                silentCount.value(console), QStringLiteral("estação"), QStringLiteral("estações"));
    MessageBox::plain(this, text + QLatin1Char('.'));
}

QString TfrmInicial::resultsSummary(StationCommand::Id id, const QList<StationOutcome>& outcomes)
{
    int reached = 0;
    for (const StationOutcome& outcome : outcomes)
        reached += outcome.reached() ? 1 : 0;
    const bool ligar = id == StationCommand::Ligar;
    return QStringLiteral("%1: %2, sem envio: %3.")
        .arg(counted(outcomes.size(), "estação", "estações"),
            counted(reached, ligar ? "pacote enviado" : "comando enviado",
                ligar ? "pacotes enviados" : "comandos enviados"))
        .arg(outcomes.size() - reached);
}

void TfrmInicial::showResults(
    StationCommand::Id id, const QList<StationOutcome>& outcomes, const QString& summary)
{
    ResultsWindow::Lines lines;
    lines.reserve(outcomes.size());
    for (const StationOutcome& outcome : outcomes)
        lines.append({ outcome.station.nome, OutcomeText::of(id, outcome) });
    showResultLines(
        StationCommand::of(id).text(), summary.isEmpty() ? resultsSummary(id, outcomes) : summary, lines);
}

ResultsWindow* TfrmInicial::showResultLines(
    const QString& caption, const QString& summary, const QList<QPair<QString, QString>>& lines)
{
    // Not modal: the console goes on while the operator reads, and a second command's window opens beside.
    auto* window = new ResultsWindow(caption, summary, lines, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void TfrmInicial::showMacCapture(const MacCapture& capture)
{
    // A capture asked from the command line is told there; the log has its line either way.
    if (capture.origin.kind != CommandOrigin::Kind::Console)
        return;
    const QString& nome = capture.station.nome;
    const QString caption = StationCommand::of(StationCommand::CapturarMac).text();
    switch (capture.result) {
    case MacCapture::Result::Stored:
        MessageBox::plain(this, kMacCadastrado + QStringLiteral(" - ") + nome);
        return;
    case MacCapture::Result::Unusable:
        MessageBox::warning(this, caption,
            QStringLiteral("A estação %1 não informou um Mac Adress utilizável (%2).")
                .arg(nome, capture.mac));
        return;
    case MacCapture::Result::HeldByOther: {
        const QString holder = capture.holder.nome
            + (capture.holder.del == QLatin1String("S") ? QStringLiteral(" (deletada)") : QString());
        MessageBox::warning(this, caption,
            QStringLiteral("O Mac Adress %1 informado pela estação %2 já está cadastrado na estação %3.")
                .arg(capture.mac, nome, holder));
        return;
    }
    case MacCapture::Result::NoStation:
        MessageBox::warning(this, caption,
            QStringLiteral("A estação %1 não está mais cadastrada; o Mac Adress %2 não foi gravado.")
                .arg(nome, capture.mac));
        return;
    case MacCapture::Result::NoValidReply:
        MessageBox::warning(this, caption,
            QStringLiteral("A estação %1 não respondeu com um Mac Adress válido em %2 segundos.")
                .arg(nome)
                .arg(m_service->agentServer()->macReplyTimeoutMs() / 1000));
        return;
    case MacCapture::Result::ConnectionClosed:
        MessageBox::warning(this, caption,
            QStringLiteral("A conexão com a estação %1 terminou antes de ela informar o Mac Adress.")
                .arg(nome));
        return;
    }
}
