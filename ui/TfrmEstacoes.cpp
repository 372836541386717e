// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TfrmEstacoes.h"

#include "core/CoreError.h"
#include "core/Ipv4Address.h"
#include "core/MacAddress.h"
#include "core/StationText.h"
#include "data/Database.h"
#include "data/FieldWidths.h"
#include "data/StationKeys.h"
#include "data/StationRegister.h"
#include "ui/HeaderStrip.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/PictureButton.h"
#include "ui/RowIndicatorHeader.h"
#include "ui/Skin.h"

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStatusBar>
#include <QTableView>

const QString TfrmEstacoes::kMacExpected = QStringLiteral(
    "Digite os 12 dígitos hexadecimais do endereço (001122AABBCC), ou separados por dois-pontos "
    "(00:11:22:AA:BB:CC) ou por hífens (00-11-22-AA-BB-CC).");

namespace {

// Both titles start with the same run of blanks, which puts the text near the middle of the strip.
const QString kTitleIndent(41, QLatin1Char(' '));
const QString kTitleActive = kTitleIndent + QStringLiteral("Estações Cadastradas");
const QString kTitleDeleted = kTitleIndent + QStringLiteral("Estações Deletadas");

const QString kCaptionCadastro = QStringLiteral("Cadastro");
const QString kCaptionIncluindo = QStringLiteral("Incluindo Estação");
const QString kCaptionAlteracao = QStringLiteral("Alteração de Cadastro");
const QString kTabela = QStringLiteral("ESTACOES");

// An action that finds nothing to act on says so instead of doing nothing.
const QString kNadaParaEditar = QStringLiteral("Não há estação selecionada para editar!");
const QString kNadaParaExcluir = QStringLiteral("Não há estação selecionada para excluir!");
const QString kNadaParaRestaurar = QStringLiteral("Não há estação deletada selecionada para restaurar!");
const QString kNadaCarregado
    = QStringLiteral("Nenhuma estação foi carregada para alteração: selecione uma e clique em Editar!");

const QString kNome = QStringLiteral("NOME");
const QString kHost = QStringLiteral("HOST");
const QString kIp = QStringLiteral("IP");
const QString kMacAdress = QStringLiteral("MACADRESS");

// The grid's columns in their order, each at least this wide.
const struct
{
    const QString& field;
    const char* title;
    int width;
} kGridColumns[]
    = { { kNome, "Nome", 95 }, { kHost, "Host", 83 }, { kIp, "IP", 81 }, { kMacAdress, "Mac Adress", 82 } };

// Two texts of a field are the same value when they would be stored as the same: blanks at the
// ends, a cut at the field's width, letter case and a MAC's notation do not count.
bool sameStored(int column, const QString& a, const QString& b)
{
    return StationKeys::key(column, a) == StationKeys::key(column, b);
}

} // namespace

TfrmEstacoes::TfrmEstacoes(StationRegister* stationRegister, QWidget* placeOver, QWidget* parent)
    : QWidget(parent)
    , m_register(stationRegister)
    , m_placeOver(placeOver)
{
    buildWindow();
    connect(m_register, &StationRegister::stationsChanged, this, &TfrmEstacoes::onStationsChanged);
    connect(m_register, &StationRegister::macStored, this, &TfrmEstacoes::onStationsChanged);
}

TfrmEstacoes::~TfrmEstacoes() = default;

void TfrmEstacoes::buildWindow()
{
    setObjectName(QStringLiteral("frmEstacoes"));
    // A window of its own even when parented to the console, so it can stand beside it.
    Skin::makeFixedWindow(this, QStringLiteral("Cadastro de Estações"), QSize(381, 366));
    setFont(Skin::font(8, false, true));

    m_barraSuperior = new HeaderStrip(QString(), this);
    m_barraSuperior->setObjectName(QStringLiteral("BarraSuperior"));
    m_barraSuperior->setGeometry(-1, -1, 382, 43);

    auto makeButton = [](QWidget* owner, const char* name, const char* picture, const QString& caption,
                          const QRect& geometry) {
        auto* button = new PictureButton(
            QIcon(QString::fromLatin1(picture)), caption, PictureButton::Layout::PictureBeside, owner);
        button->setObjectName(QString::fromLatin1(name));
        button->setPicture(button->icon(), QSize(24, 24));
        button->setGeometry(geometry);
        return button;
    };
    m_btNovo
        = makeButton(m_barraSuperior, "btNovo", ":/icons/novo.svg", QStringLiteral("Novo"), { 2, 1, 91, 36 });
    m_btEditar = makeButton(
        m_barraSuperior, "btEditar", ":/icons/editar.svg", QStringLiteral("Editar"), { 93, 1, 91, 36 });
    m_btExcluir = makeButton(
        m_barraSuperior, "btExcluir", ":/icons/excluir.svg", QStringLiteral("Excluir"), { 184, 1, 91, 36 });
    m_btSair = makeButton(
        m_barraSuperior, "btSair", ":/icons/sair.svg", QStringLiteral("Sair"), { 275, 1, 91, 36 });

    m_gbDadosEstacoes = new QGroupBox(QStringLiteral("Dados da Estação"), this);
    m_gbDadosEstacoes->setObjectName(QStringLiteral("GbDadosEstacoes"));
    m_gbDadosEstacoes->setGeometry(0, 43, 280, 114);
    m_gbDadosEstacoes->setFont(Skin::font(8, true, true));

    auto makeBox = [this](const char* labelName, const QString& caption, const QPoint& labelAt,
                       const char* boxName, const QRect& boxGeometry) {
        auto* label = new QLabel(caption, m_gbDadosEstacoes);
        label->setObjectName(QString::fromLatin1(labelName));
        // The group's caption is bold; its contents are not.
        label->setFont(Skin::font(8, false, true));
        label->move(labelAt);
        label->adjustSize();
        auto* box = new QLineEdit(m_gbDadosEstacoes);
        box->setObjectName(QString::fromLatin1(boxName));
        box->setFont(Skin::font(8, false, true));
        box->setGeometry(boxGeometry);
        label->setBuddy(box);
        return box;
    };
    m_edNome = makeBox("Label1", QStringLiteral("Nome:"), { 30, 19 }, "edNome", { 65, 17, 121, 21 });
    m_edHost = makeBox("Label2", QStringLiteral("Host:"), { 36, 43 }, "edHost", { 65, 40, 121, 21 });
    m_edIP = makeBox("Label3", QStringLiteral("IP:"), { 46, 67 }, "edIP", { 65, 63, 121, 21 });
    m_edMacAdress
        = makeBox("Label4", QStringLiteral("MacAdress:"), { 6, 89 }, "edMacAdress", { 65, 86, 121, 21 });
    // No more is taken than the register stores: a longer name would be cut on its way in, and
    // the next one with the same first 20 characters refused as existing.
    m_edNome->setMaxLength(FieldWidths::kNome);
    m_edHost->setMaxLength(FieldWidths::kHost);
    m_edIP->setMaxLength(FieldWidths::kIp);
    m_edMacAdress->setMaxLength(kMacTypedLength);
    // The limit is raised only to show a longer stored text whole; every character taken
    // out of it lowers the limit again, so typing never gets past 12 or past what was loaded.
    connect(m_edMacAdress, &QLineEdit::textChanged, this, [this](const QString& text) {
        const int limit = qMax(kMacTypedLength, int(text.size()));
        if (limit < m_edMacAdress->maxLength())
            m_edMacAdress->setMaxLength(limit);
    });
    // The station's own Wake-on-LAN password, optional, beside the MAC it goes with: the group's
    // free corner, so the fields laid out before stay where they were.
    m_edSenhaWol = new QLineEdit(m_gbDadosEstacoes);
    m_edSenhaWol->setObjectName(QStringLiteral("edSenhaWol"));
    m_edSenhaWol->setFont(Skin::font(8, false, true));
    m_edSenhaWol->setGeometry(190, 86, 86, 21);
    m_edSenhaWol->setMaxLength(2 * StationStore::kWolPasswordSize);
    m_edSenhaWol->setPlaceholderText(QStringLiteral("Senha WOL"));
    m_edSenhaWol->setToolTip(QStringLiteral(
        "Senha do pacote mágico desta estação (12 dígitos hexadecimais); vazia: a senha geral"));
    setTabOrder(m_edNome, m_edHost);
    setTabOrder(m_edHost, m_edIP);
    setTabOrder(m_edIP, m_edMacAdress);
    // The room, optional: beside the four texts, where the group has room to spare. Widths count
    // characters as the store cuts them.
    m_edSala = makeBox("LabelSala", QStringLiteral("Sala:"), { 192, 19 }, "edSala", { 192, 40, 82, 21 });
    m_edSala->setMaxLength(StationStore::kSalaWidth);
    m_edSala->setToolTip(
        QStringLiteral("Sala da estação (opcional, até %1 caracteres)").arg(StationStore::kSalaWidth));
    setTabOrder(m_edMacAdress, m_edSala);
    setTabOrder(m_edSala, m_edSenhaWol);

    m_btConfirmarOp = makeButton(this, "btConfirmarOp", ":/icons/confirmar.svg",
        QStringLiteral("Realizar Operação"), { 283, 48, 98, 36 });
    m_btCancelar = makeButton(
        this, "btCancelar", ":/icons/cancelar.svg", QStringLiteral("Cancelar"), { 283, 86, 98, 36 });
    // "Realizar Operação" does not fit beside a picture in 98 pixels; both side buttons carry
    // the picture above the caption, so they stay alike.
    for (PictureButton* button : { m_btConfirmarOp, m_btCancelar }) {
        button->setPictureLayout(PictureButton::Layout::PictureAbove);
        button->setPicture(button->icon(), QSize(16, 16));
    }

    m_headerEstacoes = new HeaderStrip(kTitleActive, this);
    m_headerEstacoes->setObjectName(QStringLiteral("HeaderEstacoes"));
    m_headerEstacoes->setGeometry(-1, 158, 382, 23);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("gridEstacoes"));
    m_grid->setGeometry(-1, 179, 382, 167);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows change only through the window's own operations, never by typing into the grid.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_grid->setWordWrap(false);
    auto* indicator = new RowIndicatorHeader(m_grid);
    m_grid->setVerticalHeader(indicator);
    indicator->setFixedWidth(20);
    indicator->setMinimumSectionSize(20);
    indicator->setDefaultSectionSize(20);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* titles = m_grid->horizontalHeader();
    titles->setFont(Skin::font(8, true, true));
    titles->setFixedHeight(20);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setStretchLastSection(false);
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { gridEstacoesDblClick(); });

    m_popupMenuEstacoes = new QMenu(this);
    m_popupMenuEstacoes->setObjectName(QStringLiteral("PopupMenuEstacoes"));
    m_menuMostrar = m_popupMenuEstacoes->addAction(QStringLiteral("&Mostrar Estações Deletadas"));
    m_menuMostrar->setObjectName(QStringLiteral("MenuMostrar"));
    connect(m_menuMostrar, &QAction::triggered, this, [this] { MenuMostrarClick(); });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { m_popupMenuEstacoes->popup(m_grid->viewport()->mapToGlobal(at)); });

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setGeometry(0, 347, 381, 19);

    connect(m_btNovo, &QAbstractButton::clicked, this, [this] { btNovoClick(); });
    connect(m_btEditar, &QAbstractButton::clicked, this, [this] { btEditarClick(); });
    connect(m_btExcluir, &QAbstractButton::clicked, this, [this] { btExcluirClick(); });
    connect(m_btSair, &QAbstractButton::clicked, this, [this] { btSairClick(); });
    connect(m_btConfirmarOp, &QAbstractButton::clicked, this, [this] { btConfirmarOpClick(); });
    connect(m_btCancelar, &QAbstractButton::clicked, this, [this] { btCancelarClick(); });
}

void TfrmEstacoes::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a hidden window being shown starts afresh; the system showing it again after a
    // minimise is not a new showing.
    if (event->spontaneous())
        return;
    placeOverConsole();
    FormShow();
}

void TfrmEstacoes::placeOverConsole()
{
    if (!m_placeOver)
        return;
    const QRect console = m_placeOver->frameGeometry();
    const QRect own = frameGeometry();
    move(console.center() - QPoint(own.width() / 2, own.height() / 2));
}

// ---- Handlers ---------------------------------------------------------------------------

void TfrmEstacoes::FormShow()
{
    KelvarinApplication::guarded([this] { freshStart(); });
}

void TfrmEstacoes::btNovoClick()
{
    KelvarinApplication::guarded([this] { freshStart(); });
}

void TfrmEstacoes::btEditarClick()
{
    KelvarinApplication::guarded([this] { loadCurrentRow(); });
}

void TfrmEstacoes::gridEstacoesDblClick()
{
    KelvarinApplication::guarded([this] { loadCurrentRow(); });
}

void TfrmEstacoes::btExcluirClick()
{
    KelvarinApplication::guarded([this] {
        // With nothing listed there is nothing to delete, and nothing is asked.
        const std::optional<Station> current = currentStation();
        if (!current) {
            MessageBox::warning(this, kCaptionCadastro, kNadaParaExcluir);
            return;
        }
        if (!MessageBox::question(this, QStringLiteral("Excluindo Estação"),
                QStringLiteral("Deseja Confirmar exclusão do(a) ") + current->nome + QStringLiteral("?")))
            return;
        if (!m_register->setDeleted(*current, true)) {
            MessageBox::warning(this, kCaptionCadastro, StationRegister::staleWriteText(current->nome));
            return;
        }
        freshStart();
        MessageBox::plain(this, QStringLiteral("Estação excluida com Sucesso!"));
    });
}

void TfrmEstacoes::btSairClick()
{
    KelvarinApplication::guarded([this] { hide(); });
}

void TfrmEstacoes::btCancelarClick()
{
    KelvarinApplication::guarded([this] {
        // The question names the list's current row, not what is being typed.
        const std::optional<Station> current = currentStation();
        const QString nome = current ? current->nome : QString();
        if (MessageBox::question(this, QStringLiteral("Cancelar Inclusão"),
                QStringLiteral("Deseja cancelar operação de inclusão ") + nome + QStringLiteral("?")))
            freshStart();
    });
}

void TfrmEstacoes::btConfirmarOpClick()
{
    KelvarinApplication::guarded([this] {
        if (!boxesFilled())
            return;
        if (m_operacaoAtual == QLatin1String(kIncluir))
            confirmIncluir();
        else if (m_operacaoAtual == QLatin1String(kAlterar))
            confirmAlterar();
        else if (m_operacaoAtual == QLatin1String(kRestaurar))
            confirmRestaurar();
    });
}

void TfrmEstacoes::MenuMostrarClick()
{
    KelvarinApplication::guarded([this] { showDeleted(); });
}

bool TfrmEstacoes::DadosExistem(const QString& tabela, const QString& campo, const QString& texto) const
{
    return m_register->dadosExistem(tabela, campo, texto);
}

// ---- Shared steps -----------------------------------------------------------------------

void TfrmEstacoes::freshStart()
{
    m_operacaoAtual = QString::fromLatin1(kIncluir);
    m_loaded.reset();
    m_headerEstacoes->setCaption(kTitleActive);
    openList(false);
    clearBoxes();
    m_edNome->setFocus();
}

void TfrmEstacoes::showDeleted()
{
    m_operacaoAtual = QString::fromLatin1(kRestaurar);
    m_loaded.reset();
    openList(true);
    clearBoxes();
    m_edNome->setFocus();
    m_headerEstacoes->setCaption(kTitleDeleted);
}

void TfrmEstacoes::showDeletedKeeping(int cod)
{
    m_operacaoAtual = QString::fromLatin1(kRestaurar);
    m_loaded.reset();
    openList(true);
    m_headerEstacoes->setCaption(kTitleDeleted);
    const int row = rowOf(cod);
    if (row >= 0)
        m_grid->setCurrentIndex(m_queryEstacoes->index(row, m_queryEstacoes->fieldIndex(kNome)));
}

void TfrmEstacoes::loadCurrentRow()
{
    const std::optional<Station> current = currentStation();
    if (!current) {
        MessageBox::warning(this, kCaptionCadastro, kNadaParaEditar);
        return;
    }
    // Read afresh: the grid's columns were fixed before the register may have had this one.
    const QString senhaWol = m_register->stationWolPassword(current->cod);
    if (current->del == QLatin1String("N")) {
        m_operacaoAtual = QString::fromLatin1(kAlterar);
        m_loaded = current;
        m_loaded->senhaWol = senhaWol;
    } else if (current->del == QLatin1String("S")) {
        m_operacaoAtual = QString::fromLatin1(kRestaurar);
        m_loaded.reset();
    } else {
        return;
    }
    m_edNome->setText(current->nome);
    m_edHost->setText(current->host);
    m_edIP->setText(current->ip);
    m_edSala->setText(current->sala);
    setMacText(current->macAdress);
    m_edSenhaWol->setText(senhaWol);
}

void TfrmEstacoes::ensureModel()
{
    // The model is made on the first showing, when start-up has long opened the database;
    // should the connection have been opened anew since, the model is made again on it.
    // A column added since (the room, with the first station given one) is read by a model made anew.
    if (m_queryEstacoes && m_queryEstacoes->database().isOpen()
        && m_queryEstacoes->record().count()
            == m_queryEstacoes->database().record(QStringLiteral("estacoes")).count())
        return;
    QSqlTableModel* previous = m_queryEstacoes;
    m_queryEstacoes = new QSqlTableModel(this, Database::connection());
    m_queryEstacoes->setObjectName(QStringLiteral("QueryEstacoes"));
    m_queryEstacoes->setEditStrategy(QSqlTableModel::OnManualSubmit);
    m_queryEstacoes->setTable(QStringLiteral("estacoes"));
    if (m_queryEstacoes->lastError().isValid()) {
        const QString text = m_queryEstacoes->lastError().text();
        delete m_queryEstacoes;
        m_queryEstacoes = previous;
        throw CoreError(text);
    }
    const auto& columns = kGridColumns;
    for (const auto& column : columns)
        m_queryEstacoes->setHeaderData(
            m_queryEstacoes->fieldIndex(column.field), Qt::Horizontal, QString::fromLatin1(column.title));
    m_grid->setModel(m_queryEstacoes);
    delete previous;
    static_cast<RowIndicatorHeader*>(m_grid->verticalHeader())->watchCurrentRow(m_grid);
    for (int c = 0; c < m_queryEstacoes->columnCount(); ++c)
        m_grid->setColumnHidden(c, true);
    for (const auto& column : columns) {
        const int index = m_queryEstacoes->fieldIndex(column.field);
        m_grid->setColumnHidden(index, false);
        m_grid->setColumnWidth(index, column.width);
    }
    // The four columns show in the register's order whatever order the table keeps them in.
    QHeaderView* titles = m_grid->horizontalHeader();
    for (int visual = 0; visual < 4; ++visual)
        titles->moveSection(titles->visualIndex(m_queryEstacoes->fieldIndex(columns[visual].field)), visual);
}

void TfrmEstacoes::openList(bool deleted)
{
    ensureModel();
    m_queryEstacoes->setFilter(deleted ? QStringLiteral("DEL='S'") : QStringLiteral("DEL='N'"));
    if (!m_queryEstacoes->select())
        throw CoreError(m_queryEstacoes->lastError().text());
    fetchAll();
    fitColumns();
    if (m_queryEstacoes->rowCount() > 0)
        m_grid->setCurrentIndex(m_queryEstacoes->index(0, m_queryEstacoes->fieldIndex(kNome)));
}

void TfrmEstacoes::clearBoxes()
{
    m_edNome->clear();
    m_edHost->clear();
    m_edIP->clear();
    m_edSala->clear();
    m_edMacAdress->clear();
    m_edMacAdress->setMaxLength(kMacTypedLength);
    m_edSenhaWol->clear();
}

void TfrmEstacoes::setMacText(const QString& text)
{
    // setText cuts to the limit, so the limit is raised first; the box lowers it again as
    // characters are taken out.
    m_edMacAdress->setMaxLength(qMax(kMacTypedLength, int(text.size())));
    m_edMacAdress->setText(text);
}

std::optional<Station> TfrmEstacoes::currentStation() const
{
    if (!m_queryEstacoes)
        return std::nullopt;
    const int row = m_grid->currentIndex().row();
    if (row < 0 || row >= m_queryEstacoes->rowCount())
        return std::nullopt;
    const QSqlRecord record = m_queryEstacoes->record(row);
    Station station;
    station.cod = record.value(QStringLiteral("COD")).toInt();
    station.nome = record.value(kNome).toString();
    station.host = record.value(kHost).toString();
    station.ip = record.value(kIp).toString();
    station.macAdress = record.value(kMacAdress).toString();
    // A register made before rooms has no SALA: the value reads empty.
    station.sala = record.value(QStringLiteral("SALA")).toString();
    station.del = record.value(QStringLiteral("DEL")).toString();
    return station;
}

Station TfrmEstacoes::typedStation() const
{
    Station station;
    station.nome = m_edNome->text();
    station.host = m_edHost->text();
    station.ip = m_edIP->text();
    station.macAdress = m_edMacAdress->text();
    station.senhaWol = m_edSenhaWol->text().trimmed().toUpper();
    station.sala = m_edSala->text();
    station.del = QStringLiteral("N");
    return station;
}

bool TfrmEstacoes::boxesFilled()
{
    const struct
    {
        QLineEdit* box;
        const QString& field;
    } boxes[] = { { m_edNome, kNome }, { m_edHost, kHost }, { m_edIP, kIp }, { m_edMacAdress, kMacAdress } };
    for (const auto& entry : boxes) {
        // Blanks are characters of an address, which then says it is not one; a name or a host of
        // blanks is stored as none at all, so it counts as empty.
        const bool named = entry.box == m_edNome || entry.box == m_edHost;
        if ((named ? entry.box->text().trimmed() : entry.box->text()).isEmpty()) {
            MessageBox::warning(this, kCaptionCadastro,
                QStringLiteral("Preencha o campo ") + entry.field + QStringLiteral("!"));
            return false;
        }
    }
    return true;
}

bool TfrmEstacoes::formsValid()
{
    // Nothing invisible or look-alike in the names, and a host name of a host name's characters:
    // two stations that look the same must be the same.
    if (const QString problem = StationText::windowProblem(m_edNome->text(), m_edHost->text());
        !problem.isEmpty()) {
        MessageBox::warning(this, kCaptionCadastro, problem);
        return false;
    }
    // The agent link matches stations by their dotted address and the switch-on command
    // needs six bytes, so a text of another form would only be a station that never works.
    if (!Ipv4Address::isValid(m_edIP->text())) {
        MessageBox::warning(
            this, kCaptionCadastro, QStringLiteral("O campo IP não é um endereço IPv4 válido!"));
        return false;
    }
    if (!MacAddress::isValid(m_edMacAdress->text())) {
        MessageBox::warning(this, kCaptionCadastro,
            QStringLiteral("O campo MACADRESS não é um endereço MAC válido! ") + kMacExpected);
        return false;
    }
    if (const QString senha = m_edSenhaWol->text().trimmed();
        !senha.isEmpty() && !StationStore::isWolPasswordText(senha)) {
        MessageBox::warning(this, kCaptionCadastro,
            QStringLiteral("O campo Senha WOL deve ter 12 dígitos hexadecimais ou ficar vazio!"));
        return false;
    }
    return true;
}

TfrmEstacoes::Duplicate TfrmEstacoes::firstDuplicate(const Station& typed, const Station* stored) const
{
    // Without a stored row every field is looked up. With one, a field is looked up only
    // when it really changed: a change of letter case alone would otherwise find the row
    // itself, since the look-up ignores case too. The look-up takes both sides as stored.
    const struct
    {
        int column;
        const QString& field;
    } fields[] = { { StationKeys::Nome, kNome }, { StationKeys::Host, kHost }, { StationKeys::Ip, kIp },
        { StationKeys::MacAdress, kMacAdress } };
    for (const auto& entry : fields) {
        const QString text = StationKeys::textOf(typed, entry.column);
        if (stored && sameStored(entry.column, text, StationKeys::textOf(*stored, entry.column)))
            continue;
        if (DadosExistem(kTabela, entry.field, text))
            return Duplicate { entry.field, holderOf(entry.column, text) };
    }
    return {};
}

std::optional<Station> TfrmEstacoes::holderOf(int column, const QString& text) const
{
    const QString wanted = StationKeys::key(column, text);
    QVector<Station> every = m_register->activeStations();
    every += m_register->deletedStations();
    for (const Station& station : std::as_const(every)) {
        if (StationKeys::key(column, StationKeys::textOf(station, column)) == wanted)
            return station;
    }
    return std::nullopt;
}

QString TfrmEstacoes::duplicateText(const QString& field, const Station& holder)
{
    return QStringLiteral("%1 já usado pela estação %2 %3 (cód. %4)")
        .arg(field, holder.del == QLatin1String("S") ? QStringLiteral("inativa") : QStringLiteral("ativa"),
            holder.nome)
        .arg(holder.cod);
}

bool TfrmEstacoes::askRestoreForDuplicate(const Duplicate& duplicate, const QString& caption)
{
    if (duplicate.field.isEmpty())
        return false;
    // Whatever the answer, the boxes keep what was typed: the operator mends one field and goes on.
    const QString holder = duplicate.holder
        ? duplicateText(duplicate.field, *duplicate.holder)
        : duplicate.field + QStringLiteral(" existente no banco de dados");
    if (MessageBox::question(this, caption,
            holder + QStringLiteral(", deseja verificar na lista de estações deletadas para restaurar?")))
        showDeletedKeeping(duplicate.holder ? duplicate.holder->cod : 0);
    return true;
}

void TfrmEstacoes::confirmIncluir()
{
    if (!formsValid())
        return;
    Station typed = typedStation();
    if (askRestoreForDuplicate(firstDuplicate(typed, nullptr), kCaptionIncluindo))
        return;
    if (!MessageBox::question(this, kCaptionIncluindo,
            QStringLiteral("Deseja Confirmar Inclusão da estação ") + typed.nome + QStringLiteral("?")))
        return;
    typed.macAdress = MacAddress::normalized(typed.macAdress);
    // Checked again under the write lock: another console may have stored it since the check above.
    const int cod = m_register->insertNewStation(typed);
    if (!typed.senhaWol.isEmpty())
        m_register->setStationWolPassword(cod, typed.senhaWol);
    freshStart();
    MessageBox::plain(this, QStringLiteral("Estação cadastrada com sucesso!"));
}

void TfrmEstacoes::confirmAlterar()
{
    if (!m_loaded) {
        MessageBox::warning(this, kCaptionCadastro, kNadaCarregado);
        return;
    }
    if (!formsValid())
        return;
    Station typed = typedStation();
    if (askRestoreForDuplicate(firstDuplicate(typed, &*m_loaded), kCaptionAlteracao))
        return;
    if (!MessageBox::question(this, QStringLiteral("Alterando Estação"),
            QStringLiteral("Deseja Confirmar alteração da estação ") + typed.nome + QStringLiteral("?")))
        return;
    typed.macAdress = MacAddress::normalized(typed.macAdress);
    // Written only into the row as it was loaded: one changed or deleted elsewhere meanwhile is left
    // alone. The boxes keep what was typed; the row must be loaded again to change it.
    if (!m_register->updateStation(*m_loaded, typed)) {
        const QString nome = m_loaded->nome;
        m_loaded.reset();
        MessageBox::warning(this, kCaptionCadastro, StationRegister::staleWriteText(nome));
        return;
    }
    if (typed.senhaWol != m_loaded->senhaWol)
        m_register->setStationWolPassword(m_loaded->cod, typed.senhaWol);
    freshStart();
    MessageBox::plain(this, QStringLiteral("Estação Alterada com sucesso!"));
}

void TfrmEstacoes::confirmRestaurar()
{
    // The boxes' texts are not written and not checked for form: a restore brings the row
    // back exactly as it was deleted.
    const std::optional<Station> current = currentStation();
    if (!current) {
        MessageBox::warning(this, kCaptionCadastro, kNadaParaRestaurar);
        return;
    }
    if (!m_register->setDeleted(*current, false)) {
        MessageBox::warning(this, kCaptionCadastro, StationRegister::staleWriteText(current->nome));
        return;
    }
    showDeleted();
    MessageBox::plain(this, QStringLiteral("Estação Restaurada com sucesso!"));
}

void TfrmEstacoes::onStationsChanged()
{
    // A change stored anywhere shows in the grid; the window's own operations set the
    // boxes and the current row themselves afterwards.
    if (!m_queryEstacoes || !m_queryEstacoes->database().isOpen())
        return;
    KelvarinApplication::guarded([this] { reselect(); });
}

void TfrmEstacoes::reselect()
{
    // The operator keeps their place: the same station stays current while it is listed, otherwise
    // the row now at its place. The boxes are never touched, so nothing being typed is lost.
    const std::optional<Station> current = currentStation();
    const QModelIndex at = m_grid->currentIndex();
    if (!m_queryEstacoes->select())
        throw CoreError(m_queryEstacoes->lastError().text());
    fetchAll();
    fitColumns();
    int row = current ? rowOf(current->cod) : -1;
    if (row < 0 && at.isValid()) {
        while (at.row() >= m_queryEstacoes->rowCount() && m_queryEstacoes->canFetchMore())
            m_queryEstacoes->fetchMore();
        row = qMin(at.row(), m_queryEstacoes->rowCount() - 1);
    }
    if (row >= 0)
        m_grid->setCurrentIndex(
            m_queryEstacoes->index(row, at.isValid() ? at.column() : m_queryEstacoes->fieldIndex(kNome)));
}

int TfrmEstacoes::rowOf(int cod) const
{
    // The model reads a SQLite result in parts: the rest is fetched as far as the row is.
    const int field = m_queryEstacoes->fieldIndex(QStringLiteral("COD"));
    for (int row = 0;; ++row) {
        while (row >= m_queryEstacoes->rowCount()) {
            if (!m_queryEstacoes->canFetchMore())
                return -1;
            m_queryEstacoes->fetchMore();
        }
        if (m_queryEstacoes->index(row, field).data().toInt() == cod)
            return row;
    }
}

void TfrmEstacoes::fetchAll()
{
    // The model reads a SQLite result 256 rows at a time as the grid scrolls; the scroll bar and the
    // first Ctrl+End must know the whole list, so all of it is read now (a register is some thousand
    // rows at most).
    while (m_queryEstacoes->canFetchMore())
        m_queryEstacoes->fetchMore();
}

void TfrmEstacoes::fitColumns()
{
    // As wide as the widest text, so a whole 20-character name and a whole 12-digit MAC show;
    // never narrower than laid out. Wider than the grid, it scrolls sideways.
    for (const auto& column : kGridColumns) {
        const int index = m_queryEstacoes->fieldIndex(column.field);
        m_grid->resizeColumnToContents(index);
        if (m_grid->columnWidth(index) < column.width)
            m_grid->setColumnWidth(index, column.width);
    }
}
