// SPDX-License-Identifier: GPL-3.0-or-later
// The station registry window against a real database and a real console: buttons clicked,
// boxes typed into, message boxes answered ahead.

#include "ConsoleFixture.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/StationKeys.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "resources/Resources.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"
#include "ui/AppTitle.h"
#include "ui/HeaderStrip.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <optional>

namespace {

const QString kTitleActive = QString(41, QLatin1Char(' ')) + QStringLiteral("Estações Cadastradas");
const QString kTitleDeleted = QString(41, QLatin1Char(' ')) + QStringLiteral("Estações Deletadas");

// Key by key, as the operator types; letters outside ASCII go as text of their own.
void typeText(QWidget* target, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(target, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The duplicate question: it names the field and the row that holds it, active or not.
bool isDuplicateText(const QString& text, const QString& field)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\w+) já usado pela estação (ativa|inativa) .+ \\(cód\\. \\d+\\), deseja verificar na lista de "
        "estações deletadas para restaurar\\?$"));
    const QRegularExpressionMatch match = form.match(text);
    return match.hasMatch() && match.captured(1) == field;
}

} // namespace

class TstTfrmEstacoes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void duplicateNamesItsHolder();
    void macInSeparatedFormsIsStoredAsDigits_data();
    void macInSeparatedFormsIsStoredAsDigits();
    void gridScrollsAndReachesItsLastRowAtOnce();

    void layoutAsDesigned();
    void everyShowingStartsAfresh();
    void showingAgainWhileVisibleKeepsState();
    void loadCurrentRow_data();
    void loadCurrentRow();
    void loadWithNoRowSaysSo();
    void novoReturnsToInsert_data();
    void novoReturnsToInsert();
    void cancelar_data();
    void cancelar();
    void emptyBoxWarnings_data();
    void emptyBoxWarnings();
    void blanksFillABox();
    void invalidAddresses_data();
    void invalidAddresses();
    void lookAlikeNamesAreRefused_data();
    void lookAlikeNamesAreRefused();
    void insertStoresStation();
    void insertConfirmationNoStoresNothing();
    void insertDuplicate_data();
    void insertDuplicate();
    void insertDuplicateAsStored_data();
    void insertDuplicateAsStored();
    void insertStoresNameAndHostTrimmed();
    void writeRefusedByTheIndexShowsAClearBox();
    void duplicateYesShowsDeletedList_data();
    void duplicateYesShowsDeletedList();
    void onlyFirstDuplicateIsAsked();
    void changeDuplicate_data();
    void changeDuplicate();
    void changeLooksUpOnlyChangedFields_data();
    void changeLooksUpOnlyChangedFields();
    void changeGoesIntoLoadedRow_data();
    void changeGoesIntoLoadedRow();
    void stationsOwnWolPassword();
    void restore();
    void deleteActive_data();
    void deleteActive();
    void deleteFromDeletedList();
    void writeOfARowChangedElsewhereIsRefused_data();
    void writeOfARowChangedElsewhereIsRefused();
    void gridFollowsTheRegisterKeepingThePlace();
    void gridKeepsAStationBeyondTheFirstRowsRead();
    void gridShowsWholeTexts();
    void emptyListActionsSaySo_data();
    void emptyListActionsSaySo();
    void longNameStoredAsTwenty();
    void apostrophesInEveryField();
    void macBoxTakesTheSeparatedForm();
    void longStoredMacLoadsWhole();
    void databaseErrorReachesTopLevelHandler_data();
    void databaseErrorReachesTopLevelHandler();

private:
    // Set-up.
    int addStation(const QString& nome, const QString& host, const QString& ip, const QString& mac,
        bool deleted = false);
    void showWindow();

    // Driving the window.
    QLineEdit* box(const char* name) const;
    void click(const char* button);
    void typeInto(const char* name, const QString& text);
    void fill(const QString& nome, const QString& host, const QString& ip, const QString& mac);
    int gridRowOf(const QString& nome) const;
    void selectRow(const QString& nome);
    void doubleClickRow(const QString& nome);
    void showDeletedList();

    // Reading the outcome.
    QStringList gridNames() const;
    QStringList consoleNames() const;
    QString title() const;
    std::optional<Station> stored(int cod) const;
    int rowCount() const;
    QStringList boxTexts() const;

    std::unique_ptr<ConsoleFixture> m_fixture;
    // The fixture's console and its register window.
    TfrmInicial* m_console = nullptr;
    TfrmEstacoes* m_window = nullptr;
};

// ---- Fixture ----------------------------------------------------------------------------

void TstTfrmEstacoes::initTestCase()
{
    kelvarinInitResources();
}

void TstTfrmEstacoes::init()
{
    m_fixture = std::make_unique<ConsoleFixture>();
    QVERIFY2(m_fixture->database().isValid(), qPrintable(m_fixture->database().error()));
    MessageBox::setTestMode(true, MessageBox::Answer::No);
    QCOMPARE(m_fixture->open(), QString());
    m_console = &m_fixture->console();
    m_window = &m_fixture->registryWindow();
}

void TstTfrmEstacoes::cleanup()
{
    m_window = nullptr;
    m_console = nullptr;
    m_fixture.reset();
}

int TstTfrmEstacoes::addStation(
    const QString& nome, const QString& host, const QString& ip, const QString& mac, bool deleted)
{
    Station station;
    station.nome = nome;
    station.host = host;
    station.ip = ip;
    station.macAdress = mac;
    const int cod = StationStore().insertStation(station);
    if (deleted)
        StationStore().setDeleted(cod, true);
    m_console->ListaEstacoes();
    return cod;
}

void TstTfrmEstacoes::showWindow()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    MessageBox::clearShown();
}

QLineEdit* TstTfrmEstacoes::box(const char* name) const
{
    auto* edit = m_window->findChild<QLineEdit*>(QString::fromLatin1(name));
    if (!edit)
        qFatal("no box %s", name);
    return edit;
}

void TstTfrmEstacoes::click(const char* button)
{
    auto* target = m_window->findChild<QAbstractButton*>(QString::fromLatin1(button));
    QVERIFY2(target, button);
    QVERIFY(target->isVisible());
    QTest::mouseClick(target, Qt::LeftButton);
}

void TstTfrmEstacoes::typeInto(const char* name, const QString& text)
{
    QLineEdit* edit = box(name);
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        typeText(edit, text);
}

void TstTfrmEstacoes::fill(const QString& nome, const QString& host, const QString& ip, const QString& mac)
{
    typeInto("edNome", nome);
    typeInto("edHost", host);
    typeInto("edIP", ip);
    typeInto("edMacAdress", mac);
}

int TstTfrmEstacoes::gridRowOf(const QString& nome) const
{
    QSqlTableModel* model = m_window->QueryEstacoes();
    while (model->canFetchMore())
        model->fetchMore();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->record(row).value(QStringLiteral("NOME")).toString() == nome)
            return row;
    }
    return -1;
}

void TstTfrmEstacoes::selectRow(const QString& nome)
{
    const int row = gridRowOf(nome);
    QVERIFY2(row >= 0, qPrintable(nome));
    QTableView* grid = m_window->gridEstacoes();
    QSqlTableModel* model = m_window->QueryEstacoes();
    const QRect cell = grid->visualRect(model->index(row, model->fieldIndex(QStringLiteral("NOME"))));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(grid->currentIndex().row(), row);
}

void TstTfrmEstacoes::doubleClickRow(const QString& nome)
{
    const int row = gridRowOf(nome);
    QVERIFY2(row >= 0, qPrintable(nome));
    QTableView* grid = m_window->gridEstacoes();
    QSqlTableModel* model = m_window->QueryEstacoes();
    const QRect cell = grid->visualRect(model->index(row, model->fieldIndex(QStringLiteral("HOST"))));
    // A real double-click starts with a click: the view takes the second press as the double-click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void TstTfrmEstacoes::showDeletedList()
{
    auto* item = m_window->findChild<QAction*>(QStringLiteral("MenuMostrar"));
    QVERIFY(item);
    item->trigger();
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("RESTAURAR"));
}

QStringList TstTfrmEstacoes::gridNames() const
{
    QStringList names;
    QSqlTableModel* model = m_window->QueryEstacoes();
    while (model->canFetchMore())
        model->fetchMore();
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->record(row).value(QStringLiteral("NOME")).toString());
    names.sort();
    return names;
}

QStringList TstTfrmEstacoes::consoleNames() const
{
    return m_fixture->listedNames();
}

QString TstTfrmEstacoes::title() const
{
    auto* strip = m_window->findChild<HeaderStrip*>(QStringLiteral("HeaderEstacoes"));
    return strip && !strip->captions().isEmpty() ? strip->captions().first() : QString();
}

std::optional<Station> TstTfrmEstacoes::stored(int cod) const
{
    const QVector<Station> lists[] = { StationStore().activeStations(), StationStore().deletedStations() };
    for (const QVector<Station>& list : lists) {
        for (const Station& station : list) {
            if (station.cod == cod)
                return station;
        }
    }
    return std::nullopt;
}

int TstTfrmEstacoes::rowCount() const
{
    return int(StationStore().activeStations().size() + StationStore().deletedStations().size());
}

QStringList TstTfrmEstacoes::boxTexts() const
{
    return { box("edNome")->text(), box("edHost")->text(), box("edIP")->text(), box("edMacAdress")->text() };
}

// ---- Window and showing -----------------------------------------------------------------

void TstTfrmEstacoes::layoutAsDesigned()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();

    QCOMPARE(m_window->windowTitle(), QStringLiteral("Cadastro de Estações"));
    QCOMPARE(m_window->minimumSize(), QSize(381, 366));
    QCOMPARE(m_window->maximumSize(), QSize(381, 366));
    QVERIFY(!m_window->isModal());

    const struct
    {
        const char* name;
        QString text;
        QRect geometry;
    } buttons[] = {
        { "btNovo", QStringLiteral("Novo"), { 2, 1, 91, 36 } },
        { "btEditar", QStringLiteral("Editar"), { 93, 1, 91, 36 } },
        { "btExcluir", QStringLiteral("Excluir"), { 184, 1, 91, 36 } },
        { "btSair", QStringLiteral("Sair"), { 275, 1, 91, 36 } },
        { "btConfirmarOp", QStringLiteral("Realizar Operação"), { 283, 48, 98, 36 } },
        { "btCancelar", QStringLiteral("Cancelar"), { 283, 86, 98, 36 } },
    };
    for (const auto& b : buttons) {
        auto* button = m_window->findChild<QAbstractButton*>(QString::fromLatin1(b.name));
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), b.text);
        QCOMPARE(button->geometry(), b.geometry);
        QVERIFY2(!button->icon().isNull(), b.name);
    }
    const struct
    {
        const char* name;
        QRect geometry;
    } boxes[] = { { "edNome", { 65, 17, 121, 21 } }, { "edHost", { 65, 40, 121, 21 } },
        { "edIP", { 65, 63, 121, 21 } }, { "edMacAdress", { 65, 86, 121, 21 } } };
    for (const auto& b : boxes)
        QCOMPARE(box(b.name)->geometry(), b.geometry);
    // As long as the register stores; the MAC in its longest notation.
    QCOMPARE(box("edNome")->maxLength(), 20);
    QCOMPARE(box("edHost")->maxLength(), 50);
    QCOMPARE(box("edIP")->maxLength(), 15);
    QCOMPARE(box("edMacAdress")->maxLength(), 17);
    auto* group = m_window->findChild<QGroupBox*>(QStringLiteral("GbDadosEstacoes"));
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Dados da Estação"));
    QCOMPARE(group->geometry(), QRect(0, 43, 280, 114));

    QCOMPARE(title(), kTitleActive);
    QCOMPARE(title().indexOf(QLatin1Char('E')), 41);

    QTableView* grid = m_window->gridEstacoes();
    QCOMPARE(grid->objectName(), QStringLiteral("gridEstacoes"));
    QCOMPARE(grid->geometry(), QRect(-1, 179, 382, 167));
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QSqlTableModel* model = m_window->QueryEstacoes();
    QCOMPARE(model->tableName(), QStringLiteral("estacoes"));
    QVERIFY(grid->isColumnHidden(model->fieldIndex(QStringLiteral("COD"))));
    QVERIFY(grid->isColumnHidden(model->fieldIndex(QStringLiteral("DEL"))));
    QCOMPARE(grid->verticalHeader()->width(), 20);
    QCOMPARE(grid->rowHeight(0), 20);
    QCOMPARE(grid->horizontalHeader()->height(), 20);
    QVERIFY(grid->horizontalHeader()->font().bold());
    // The leading column holds no field: the model's row numbers are not its text.
    QCOMPARE(grid->verticalHeader()->sectionSize(0), 20);
    const struct
    {
        const char* field;
        const char* caption;
        int width;
    } columns[] = { { "NOME", "Nome", 95 }, { "HOST", "Host", 83 }, { "IP", "IP", 81 },
        { "MACADRESS", "Mac Adress", 82 } };
    QHeaderView* titles = grid->horizontalHeader();
    int visual = -1;
    for (const auto& c : columns) {
        const int index = model->fieldIndex(QString::fromLatin1(c.field));
        QVERIFY(!grid->isColumnHidden(index));
        // At least as laid out; wider where a text needs it.
        QVERIFY2(grid->columnWidth(index) >= c.width, c.field);
        QCOMPARE(model->headerData(index, Qt::Horizontal).toString(), QString::fromLatin1(c.caption));
        QVERIFY2(titles->visualIndex(index) > visual, c.field);
        visual = titles->visualIndex(index);
    }

    auto* popup = m_window->findChild<QMenu*>(QStringLiteral("PopupMenuEstacoes"));
    QVERIFY(popup);
    QCOMPARE(popup->actions().size(), 1);
    QCOMPARE(popup->actions().first()->objectName(), QStringLiteral("MenuMostrar"));
    QCOMPARE(popup->actions().first()->text(), QStringLiteral("&Mostrar Estações Deletadas"));
    QCOMPARE(grid->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TstTfrmEstacoes::everyShowingStartsAfresh()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    QVERIFY(m_window->OperacaoAtual().isEmpty());
    m_console->move(200, 150);
    m_console->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_console));

    for (int showing = 0; showing < 3; ++showing) {
        m_console->btEstacoesClick();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
        QCOMPARE(title(), kTitleActive);
        QCOMPARE(gridNames(), QStringList { QStringLiteral("SALA01") });
        QCOMPARE(boxTexts(), QStringList(4, QString()));
        QCOMPARE(m_window->focusWidget(), box("edNome"));
        QCOMPARE(m_window->gridEstacoes()->currentIndex().row(), 0);
        QVERIFY((m_window->frameGeometry().center() - m_console->frameGeometry().center()).manhattanLength()
            <= 2);

        // Leave it in another state each time, with texts in the boxes.
        if (showing == 0) {
            showDeletedList();
            typeInto("edNome", QStringLiteral("digitado"));
            click("btSair");
        } else if (showing == 1) {
            click("btEditar");
            QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
            m_window->close(); // the title-bar close
        } else {
            fill(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"));
            click("btSair");
        }
        QVERIFY(!m_window->isVisible());
    }
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstTfrmEstacoes::showingAgainWhileVisibleKeepsState()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();
    showDeletedList();
    typeInto("edHost", QStringLiteral("ainda aqui"));
    m_console->btEstacoesClick();
    m_console->MenuEstacoesClick();
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("RESTAURAR"));
    QCOMPARE(box("edHost")->text(), QStringLiteral("ainda aqui"));
    QCOMPARE(title(), kTitleDeleted);
}

// ---- State table ------------------------------------------------------------------------

void TstTfrmEstacoes::loadCurrentRow_data()
{
    QTest::addColumn<bool>("byDoubleClick");
    QTest::newRow("Editar") << false;
    QTest::newRow("double-click") << true;
}

void TstTfrmEstacoes::loadCurrentRow()
{
    QFETCH(bool, byDoubleClick);
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();

    if (byDoubleClick) {
        doubleClickRow(QStringLiteral("SALA02"));
    } else {
        selectRow(QStringLiteral("SALA02"));
        click("btEditar");
    }
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
    QCOMPARE(boxTexts(),
        (QStringList { QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
            QStringLiteral("AABBCCDDEE02") }));
    QCOMPARE(gridNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("SALA02") }));
    QCOMPARE(title(), kTitleActive);

    // A deleted row loads for restoring.
    showDeletedList();
    QCOMPARE(gridNames(), QStringList { QStringLiteral("VELHA") });
    QCOMPARE(boxTexts(), QStringList(4, QString()));
    QCOMPARE(title(), kTitleDeleted);
    if (byDoubleClick) {
        doubleClickRow(QStringLiteral("VELHA"));
    } else {
        selectRow(QStringLiteral("VELHA"));
        click("btEditar");
    }
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("RESTAURAR"));
    QCOMPARE(boxTexts(),
        (QStringList { QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
            QStringLiteral("AABBCCDDEE09") }));
    QCOMPARE(title(), kTitleDeleted);
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstTfrmEstacoes::loadWithNoRowSaysSo()
{
    showWindow();
    fill(QStringLiteral("NOVA"), QStringLiteral("nova"), QStringLiteral("10.0.0.5"),
        QStringLiteral("AABBCCDDEE05"));
    click("btEditar");
    m_window->gridEstacoesDblClick();
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
    QCOMPARE(box("edNome")->text(), QStringLiteral("NOVA"));
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    for (const MessageBox::Record& record : shown) {
        QCOMPARE(record.kind, MessageBox::Kind::Warning);
        QCOMPARE(record.text, QStringLiteral("Não há estação selecionada para editar!"));
    }
}

void TstTfrmEstacoes::novoReturnsToInsert_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("ALTERAR") << QStringLiteral("ALTERAR");
    QTest::newRow("RESTAURAR") << QStringLiteral("RESTAURAR");
    QTest::newRow("INCLUIR with texts") << QStringLiteral("INCLUIR");
}

void TstTfrmEstacoes::novoReturnsToInsert()
{
    QFETCH(QString, from);
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    if (from == QLatin1String("ALTERAR"))
        click("btEditar");
    else if (from == QLatin1String("RESTAURAR"))
        showDeletedList();
    typeInto("edIP", QStringLiteral("10.1.1.1"));
    QCOMPARE(m_window->OperacaoAtual(), from);

    click("btNovo");
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
    QCOMPARE(title(), kTitleActive);
    QCOMPARE(gridNames(), QStringList { QStringLiteral("SALA01") });
    QCOMPARE(boxTexts(), QStringList(4, QString()));
    QCOMPARE(m_window->focusWidget(), box("edNome"));
}

void TstTfrmEstacoes::cancelar_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("yes");
    for (const char* state : { "INCLUIR", "ALTERAR", "RESTAURAR" }) {
        QTest::addRow("%s, Yes", state) << QString::fromLatin1(state) << true;
        QTest::addRow("%s, No", state) << QString::fromLatin1(state) << false;
    }
}

void TstTfrmEstacoes::cancelar()
{
    QFETCH(QString, from);
    QFETCH(bool, yes);
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    QString current = QStringLiteral("SALA02");
    selectRow(current);
    if (from == QLatin1String("ALTERAR")) {
        click("btEditar");
    } else if (from == QLatin1String("RESTAURAR")) {
        showDeletedList();
        current = QStringLiteral("VELHA");
    }
    // What is typed is not what the question names: it names the list's current row.
    typeInto("edNome", QStringLiteral("DIGITADO"));
    const QStringList typed = boxTexts();

    MessageBox::setNextAnswer(yes ? MessageBox::Answer::Yes : MessageBox::Answer::No);
    click("btCancelar");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Question);
    QCOMPARE(shown.first().caption, QStringLiteral("Cancelar Inclusão"));
    QCOMPARE(shown.first().text,
        QStringLiteral("Deseja cancelar operação de inclusão ") + current + QStringLiteral("?"));
    if (yes) {
        QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
        QCOMPARE(title(), kTitleActive);
        QCOMPARE(gridNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("SALA02") }));
        QCOMPARE(boxTexts(), QStringList(4, QString()));
    } else {
        QCOMPARE(m_window->OperacaoAtual(), from);
        QCOMPARE(boxTexts(), typed);
        QCOMPARE(title(), from == QLatin1String("RESTAURAR") ? kTitleDeleted : kTitleActive);
    }
}

// ---- Realizar Operação: checks before storing --------------------------------------------

void TstTfrmEstacoes::emptyBoxWarnings_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("warning");
    const QString n = QStringLiteral("NOVA");
    const QString h = QStringLiteral("nova");
    const QString i = QStringLiteral("10.0.0.5");
    const QString m = QStringLiteral("AABBCCDDEE05");
    const QString e;
    const QString nome = QStringLiteral("Preencha o campo NOME!");
    const QString host = QStringLiteral("Preencha o campo HOST!");
    const QString ip = QStringLiteral("Preencha o campo IP!");
    const QString mac = QStringLiteral("Preencha o campo MACADRESS!");
    for (const char* state : { "INCLUIR", "ALTERAR", "RESTAURAR" }) {
        const QString s = QString::fromLatin1(state);
        QTest::addRow("%s: Nome empty", state) << s << QStringList { e, h, i, m } << nome;
        QTest::addRow("%s: Host empty", state) << s << QStringList { n, e, i, m } << host;
        QTest::addRow("%s: IP empty", state) << s << QStringList { n, h, e, m } << ip;
        QTest::addRow("%s: MacAdress empty", state) << s << QStringList { n, h, i, e } << mac;
    }
    QTest::newRow("Nome and Host empty") << QStringLiteral("INCLUIR") << QStringList { e, e, i, m } << nome;
    QTest::newRow("all empty") << QStringLiteral("INCLUIR") << QStringList { e, e, e, e } << nome;
    QTest::newRow("IP and MacAdress empty") << QStringLiteral("INCLUIR") << QStringList { n, h, e, e } << ip;
    // Emptiness is checked before form: an invalid IP does not hide an empty MacAdress.
    QTest::newRow("bad IP, MacAdress empty")
        << QStringLiteral("INCLUIR") << QStringList { n, h, QStringLiteral("x"), e } << mac;
}

void TstTfrmEstacoes::emptyBoxWarnings()
{
    QFETCH(QString, state);
    QFETCH(QStringList, texts);
    QFETCH(QString, warning);
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    const int old = addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    if (state == QLatin1String("ALTERAR"))
        click("btEditar");
    else if (state == QLatin1String("RESTAURAR"))
        showDeletedList();
    fill(texts.at(0), texts.at(1), texts.at(2), texts.at(3));
    QCOMPARE(boxTexts(), texts);

    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Warning);
    QCOMPARE(shown.first().caption, QStringLiteral("Cadastro"));
    QCOMPARE(shown.first().text, warning);
    QCOMPARE(m_window->OperacaoAtual(), state);
    QCOMPARE(boxTexts(), texts);
    QCOMPARE(rowCount(), 2);
    QCOMPARE(stored(own)->nome, QStringLiteral("SALA01"));
    QCOMPARE(stored(old)->del, QStringLiteral("S"));
}

void TstTfrmEstacoes::blanksFillABox()
{
    // A name or a host of blanks would be stored as none: it is an empty box.
    const struct
    {
        QString nome;
        QString host;
        QString warning;
    } cases[] = {
        { QStringLiteral(" "), QStringLiteral("nova"), QStringLiteral("Preencha o campo NOME!") },
        { QStringLiteral("   "), QStringLiteral("nova"), QStringLiteral("Preencha o campo NOME!") },
        { QStringLiteral("NOVA"), QStringLiteral("  "), QStringLiteral("Preencha o campo HOST!") },
    };
    showWindow();
    for (const auto& c : cases) {
        MessageBox::clearShown();
        fill(c.nome, c.host, QStringLiteral("10.0.0.5"), QStringLiteral("AABBCCDDEE05"));
        click("btConfirmarOp");
        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, MessageBox::Kind::Warning);
        QCOMPARE(shown.first().text, c.warning);
        QCOMPARE(rowCount(), 0);
    }
}

void TstTfrmEstacoes::invalidAddresses_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("warning");
    const QString badIp = QStringLiteral("O campo IP não é um endereço IPv4 válido!");
    const QString badMac
        = QStringLiteral("O campo MACADRESS não é um endereço MAC válido! ") + TfrmEstacoes::kMacExpected;
    const QString goodIp = QStringLiteral("10.0.0.5");
    const QString goodMac = QStringLiteral("AABBCCDDEE05");
    for (const bool change : { false, true }) {
        const char* op = change ? "change" : "insert";
        QTest::addRow("%s: 256 in IP", op) << change << QStringLiteral("192.168.0.256") << goodMac << badIp;
        QTest::addRow("%s: leading zero", op) << change << QStringLiteral("192.168.01.5") << goodMac << badIp;
        QTest::addRow("%s: three parts", op) << change << QStringLiteral("10.0.0") << goodMac << badIp;
        QTest::addRow("%s: trailing blank", op) << change << QStringLiteral("10.0.0.5 ") << goodMac << badIp;
        QTest::addRow("%s: host name in IP", op) << change << QStringLiteral("sala05") << goodMac << badIp;
        QTest::addRow("%s: non-hex MAC", op) << change << goodIp << QStringLiteral("AABBCCDDEE0G") << badMac;
        QTest::addRow("%s: short MAC", op) << change << goodIp << QStringLiteral("AABBCCDDEE") << badMac;
        QTest::addRow("%s: both bad, IP first", op)
            << change << QStringLiteral("x") << QStringLiteral("y") << badIp;
    }
}

void TstTfrmEstacoes::invalidAddresses()
{
    QFETCH(bool, change);
    QFETCH(QString, ip);
    QFETCH(QString, mac);
    QFETCH(QString, warning);
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();
    if (change)
        click("btEditar");
    fill(QStringLiteral("NOVA"), QStringLiteral("nova"), ip, mac);
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);

    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Warning);
    QCOMPARE(shown.first().caption, QStringLiteral("Cadastro"));
    QCOMPARE(shown.first().text, warning);
    QCOMPARE(rowCount(), 1);
    QCOMPARE(stored(own)->nome, QStringLiteral("SALA01"));
    QCOMPARE(stored(own)->ip, QStringLiteral("10.0.0.1"));
    QCOMPARE(m_window->OperacaoAtual(), change ? QStringLiteral("ALTERAR") : QStringLiteral("INCLUIR"));
    QCOMPARE(box("edIP")->text(), ip);
}

void TstTfrmEstacoes::lookAlikeNamesAreRefused_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("warning");
    for (const bool change : { false, true }) {
        const char* op = change ? "change" : "insert";
        QTest::addRow("%s: right-to-left override in NOME", op)
            << change << QStringLiteral("SALA\u202E10") << QStringLiteral("nova")
            << QStringLiteral(
                   "O campo NOME contém caracteres que mudam a direção do texto (U+202E na posição 5)!");
        QTest::addRow("%s: zero-width space in NOME", op)
            << change << QStringLiteral("SALA\u200B01") << QStringLiteral("nova")
            << QStringLiteral("O campo NOME contém caracteres invisíveis (U+200B na posição 5)!");
        QTest::addRow("%s: zero-width non-joiner in HOST", op)
            << change << QStringLiteral("NOVA") << QStringLiteral("no\u200Cva")
            << QStringLiteral("O campo HOST contém caracteres invisíveis (U+200C na posição 3)!");
        QTest::addRow("%s: accent in HOST", op)
            << change << QStringLiteral("NOVA") << QStringLiteral("recepção")
            << QStringLiteral(
                   "O campo HOST só aceita letras sem acento, dígitos, \"-\" e \".\", como um nome de "
                   "host: \"ç\" (U+00E7 na posição 6) não serve!");
        QTest::addRow("%s: both, NOME first", op)
            << change << QStringLiteral("A\u00A0B") << QStringLiteral("pc um")
            << QStringLiteral("O campo NOME contém um espaço diferente do comum (U+00A0 na posição 2); use o "
                              "espaço comum!");
    }
}

void TstTfrmEstacoes::lookAlikeNamesAreRefused()
{
    QFETCH(bool, change);
    QFETCH(QString, nome);
    QFETCH(QString, host);
    QFETCH(QString, warning);
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();
    if (change)
        click("btEditar");
    fill(nome, host, QStringLiteral("10.0.0.5"), QStringLiteral("AABBCCDDEE05"));
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);

    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Warning);
    QCOMPARE(shown.first().caption, QStringLiteral("Cadastro"));
    QCOMPARE(shown.first().text, warning);
    QCOMPARE(rowCount(), 1);
    QCOMPARE(stored(own)->nome, QStringLiteral("SALA01"));
    QCOMPARE(box("edNome")->text(), nome);

    // The register refuses it too, whoever writes.
    Station station = *stored(own);
    station.nome = nome;
    station.host = host;
    bool refused = false;
    try {
        m_console->stationRegister()->updateStation(own, station);
    } catch (const CoreError& error) {
        refused = error.text() == warning;
    }
    QVERIFY(refused);
    QCOMPARE(stored(own)->nome, QStringLiteral("SALA01"));
}

// ---- Insert -----------------------------------------------------------------------------

void TstTfrmEstacoes::insertStoresStation()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();
    fill(QStringLiteral("Sala 03"), QStringLiteral("sala03.escritorio"), QStringLiteral("10.0.0.3"),
        QStringLiteral("aabbccddee03"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btConfirmarOp");

    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).kind, MessageBox::Kind::Question);
    QCOMPARE(shown.at(0).caption, QStringLiteral("Incluindo Estação"));
    QCOMPARE(shown.at(0).text, QStringLiteral("Deseja Confirmar Inclusão da estação Sala 03?"));
    QCOMPARE(shown.at(1).kind, MessageBox::Kind::Plain);
    QCOMPARE(shown.at(1).text, QStringLiteral("Estação cadastrada com sucesso!"));

    const QVector<Station> active = StationStore().activeStations();
    QCOMPARE(active.size(), 2);
    const Station& added = active.at(1);
    QCOMPARE(added.nome, QStringLiteral("Sala 03"));
    QCOMPARE(added.host, QStringLiteral("sala03.escritorio"));
    QCOMPARE(added.ip, QStringLiteral("10.0.0.3"));
    QCOMPARE(added.macAdress, QStringLiteral("AABBCCDDEE03"));
    QCOMPARE(added.del, QStringLiteral("N"));

    QCOMPARE(consoleNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("Sala 03") }));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
    QCOMPARE(boxTexts(), QStringList(4, QString()));
    QCOMPARE(gridNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("Sala 03") }));
    QCOMPARE(m_window->focusWidget(), box("edNome"));
}

void TstTfrmEstacoes::insertConfirmationNoStoresNothing()
{
    showWindow();
    fill(QStringLiteral("Sala 03"), QStringLiteral("sala03"), QStringLiteral("10.0.0.3"),
        QStringLiteral("AABBCCDDEE03"));
    const QStringList typed = boxTexts();
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(rowCount(), 0);
    QVERIFY(consoleNames().isEmpty());
    QCOMPARE(boxTexts(), typed);
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
}

void TstTfrmEstacoes::insertDuplicate_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("holderDeleted");
    QTest::addColumn<QString>("value");
    for (const bool deleted : { false, true }) {
        const char* holder = deleted ? "deleted" : "active";
        QTest::addRow("NOME of an %s row", holder)
            << QStringLiteral("NOME") << deleted << QStringLiteral("SALA01");
        QTest::addRow("HOST of an %s row", holder)
            << QStringLiteral("HOST") << deleted << QStringLiteral("sala01.lan");
        QTest::addRow("IP of an %s row", holder)
            << QStringLiteral("IP") << deleted << QStringLiteral("10.0.0.1");
        QTest::addRow("MACADRESS of an %s row", holder)
            << QStringLiteral("MACADRESS") << deleted << QStringLiteral("AABBCCDDEE01");
    }
    // Letter case does not make another value.
    QTest::newRow("NOME in other case") << QStringLiteral("NOME") << false << QStringLiteral("sala01");
    QTest::newRow("HOST in other case") << QStringLiteral("HOST") << true << QStringLiteral("SALA01.LAN");
    QTest::newRow("MACADRESS in lower case")
        << QStringLiteral("MACADRESS") << true << QStringLiteral("aabbccddee01");
}

void TstTfrmEstacoes::insertDuplicate()
{
    QFETCH(QString, field);
    QFETCH(bool, holderDeleted);
    QFETCH(QString, value);
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01.lan"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"), holderDeleted);
    showWindow();
    QStringList texts { QStringLiteral("SALA02"), QStringLiteral("sala02.lan"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02") };
    const QStringList fields { QStringLiteral("NOME"), QStringLiteral("HOST"), QStringLiteral("IP"),
        QStringLiteral("MACADRESS") };
    texts[fields.indexOf(field)] = value;
    fill(texts.at(0), texts.at(1), texts.at(2), texts.at(3));

    click("btConfirmarOp"); // the duplicate question answered No
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Question);
    QCOMPARE(shown.first().caption, QStringLiteral("Incluindo Estação"));
    QVERIFY2(isDuplicateText(shown.first().text, field), qPrintable(shown.first().text));
    QCOMPARE(rowCount(), 1);
    QCOMPARE(boxTexts(), texts);
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
    QCOMPARE(title(), kTitleActive);
}

void TstTfrmEstacoes::insertDuplicateAsStored_data()
{
    // held: the text a row holds, written by hand as older versions and other tools left it.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("typed");
    QTest::newRow("NOME cut to the same 20 characters") << "NOME"
                                                        << "ABCDEFGHIJKLMNOPQRST"
                                                        << "ABCDEFGHIJKLMNOPQRSTZZZZZ";
    QTest::newRow("NOME with a blank after") << "NOME"
                                             << "ALFA"
                                             << "ALFA ";
    QTest::newRow("NOME with blanks around, other case") << "NOME"
                                                         << "ALFA"
                                                         << "  alfa ";
    QTest::newRow("NOME held with a blank after") << "NOME"
                                                  << "ALFA "
                                                  << "alfa";
    QTest::newRow("HOST held with a blank after") << "HOST"
                                                  << "pc-alfa "
                                                  << "PC-ALFA";
    QTest::newRow("IP held with a blank after") << "IP"
                                                << "10.0.0.7 "
                                                << "10.0.0.7";
    QTest::newRow("MACADRESS held with colons") << "MACADRESS"
                                                << "00:aa:00:00:00:03"
                                                << "00AA00000003";
    QTest::newRow("MACADRESS held with dashes") << "MACADRESS"
                                                << "00-AA-00-00-00-03"
                                                << "00aa00000003";
}

void TstTfrmEstacoes::insertDuplicateAsStored()
{
    QFETCH(QString, field);
    QFETCH(QString, held);
    QFETCH(QString, typed);
    QStringList holder { QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01") };
    const QStringList fields { QStringLiteral("NOME"), QStringLiteral("HOST"), QStringLiteral("IP"),
        QStringLiteral("MACADRESS") };
    holder[fields.indexOf(field)] = held;
    {
        SideConnection side(m_fixture->database().filePath());
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) "
                                          "values (?, ?, ?, ?, 'N')"),
                     { holder.at(0), holder.at(1), holder.at(2), holder.at(3) }),
            QString());
    }
    m_console->ListaEstacoes();
    showWindow();
    QStringList texts { QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02") };
    texts[fields.indexOf(field)] = typed;
    fill(texts.at(0), texts.at(1), texts.at(2), texts.at(3));

    MessageBox::setNextAnswer(MessageBox::Answer::No); // the duplicate question
    MessageBox::setNextAnswer(MessageBox::Answer::Yes); // an insert's confirmation, should it come
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QVERIFY(!shown.isEmpty());
    QVERIFY2(isDuplicateText(shown.first().text, field), qPrintable(shown.first().text));
    QCOMPARE(rowCount(), 1);
}

void TstTfrmEstacoes::insertStoresNameAndHostTrimmed()
{
    showWindow();
    // A host name cannot hold a blank at all; a name can, and loses those at its ends.
    fill(QStringLiteral(" ALFA "), QStringLiteral("pc-alfa"), QStringLiteral("10.0.0.3"),
        QStringLiteral("00aa00000003"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("Estação cadastrada com sucesso!"));
    const QVector<Station> rows = StationStore().activeStations();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().nome, QStringLiteral("ALFA"));
    QCOMPARE(rows.first().host, QStringLiteral("pc-alfa"));
    QCOMPARE(rows.first().macAdress, QStringLiteral("00AA00000003"));
}

void TstTfrmEstacoes::writeRefusedByTheIndexShowsAClearBox()
{
    StationKeys::createIndexes(Database::connection());
    {
        // Another console stores the same name just before this one's insert: the window's own
        // look-up saw nothing, the database's index refuses the write.
        SideConnection side(m_fixture->database().filePath());
        QCOMPARE(
            side.exec(QStringLiteral("create trigger outro_console before insert on estacoes "
                                     "begin insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) "
                                     "values (new.NOME, 'outro', '10.9.9.9', '00AA00000099', 'N'); end")),
            QString());
    }
    showWindow();
    fill(QStringLiteral("ALFA"), QStringLiteral("pc-alfa"), QStringLiteral("10.0.0.3"),
        QStringLiteral("00AA00000003"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btConfirmarOp");
    const MessageBox::Record box = MessageBox::shown().last();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QCOMPARE(box.text, StationKeys::refusalText(StationKeys::Nome));
    QVERIFY(!box.text.contains(QStringLiteral("UNIQUE")));
    QCOMPARE(rowCount(), 0);
}

void TstTfrmEstacoes::duplicateYesShowsDeletedList_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("insert") << false;
    QTest::newRow("change") << true;
}

void TstTfrmEstacoes::duplicateYesShowsDeletedList()
{
    QFETCH(bool, change);
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    if (change) {
        click("btEditar");
        typeInto("edIP", QStringLiteral("10.0.0.9"));
    } else {
        fill(QStringLiteral("NOVA"), QStringLiteral("nova"), QStringLiteral("10.0.0.9"),
            QStringLiteral("AABBCCDDEE05"));
    }
    const QStringList typed = boxTexts();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().caption,
        change ? QStringLiteral("Alteração de Cadastro") : QStringLiteral("Incluindo Estação"));
    QVERIFY2(isDuplicateText(shown.first().text, QStringLiteral("IP")), qPrintable(shown.first().text));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("RESTAURAR"));
    QCOMPARE(title(), kTitleDeleted);
    QCOMPARE(gridNames(), QStringList { QStringLiteral("VELHA") });
    // The holder is the current row; what was typed stays.
    QCOMPARE(m_window->QueryEstacoes()
                 ->record(m_window->gridEstacoes()->currentIndex().row())
                 .value("NOME")
                 .toString(),
        QStringLiteral("VELHA"));
    QCOMPARE(boxTexts(), typed);
    QCOMPARE(rowCount(), 2);
    QCOMPARE(StationStore().activeStations().first().ip, QStringLiteral("10.0.0.1"));
}

void TstTfrmEstacoes::onlyFirstDuplicateIsAsked()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"), true);
    showWindow();
    fill(QStringLiteral("SALA01"), QStringLiteral("outra"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE01"));
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(isDuplicateText(shown.first().text, QStringLiteral("NOME")), qPrintable(shown.first().text));
}

// ---- Change -----------------------------------------------------------------------------

void TstTfrmEstacoes::changeDuplicate_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // SALA02 is active, VELHA deleted.
    QTest::newRow("NOME of an active row") << QStringLiteral("NOME") << QStringLiteral("SALA02");
    QTest::newRow("NOME of a deleted row") << QStringLiteral("NOME") << QStringLiteral("VELHA");
    QTest::newRow("NOME of a deleted row, other case") << QStringLiteral("NOME") << QStringLiteral("velha");
    QTest::newRow("HOST of an active row") << QStringLiteral("HOST") << QStringLiteral("sala02");
    QTest::newRow("HOST of a deleted row") << QStringLiteral("HOST") << QStringLiteral("velha");
    QTest::newRow("IP of an active row") << QStringLiteral("IP") << QStringLiteral("10.0.0.2");
    QTest::newRow("IP of a deleted row") << QStringLiteral("IP") << QStringLiteral("10.0.0.9");
    QTest::newRow("MACADRESS of an active row")
        << QStringLiteral("MACADRESS") << QStringLiteral("AABBCCDDEE02");
    QTest::newRow("MACADRESS of a deleted row, lower case")
        << QStringLiteral("MACADRESS") << QStringLiteral("aabbccddee09");
}

void TstTfrmEstacoes::changeDuplicate()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    doubleClickRow(QStringLiteral("SALA01"));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
    const char* boxes[] = { "edNome", "edHost", "edIP", "edMacAdress" };
    const QStringList fields { QStringLiteral("NOME"), QStringLiteral("HOST"), QStringLiteral("IP"),
        QStringLiteral("MACADRESS") };
    typeInto(boxes[fields.indexOf(field)], value);
    const QStringList typed = boxTexts();

    MessageBox::setTestMode(true, MessageBox::Answer::No);
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Question);
    QCOMPARE(shown.first().caption, QStringLiteral("Alteração de Cadastro"));
    QVERIFY2(isDuplicateText(shown.first().text, field), qPrintable(shown.first().text));
    const Station row = *stored(own);
    QCOMPARE((QStringList { row.nome, row.host, row.ip, row.macAdress }),
        (QStringList { QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
            QStringLiteral("AABBCCDDEE01") }));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
    QCOMPARE(boxTexts(), typed);
}

void TstTfrmEstacoes::changeLooksUpOnlyChangedFields_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");
    // The row's own values are all in the table; only a field that really changed is looked up.
    QTest::newRow("new IP only") << QStringLiteral("edIP") << QStringLiteral("10.0.0.7")
                                 << QStringList { QStringLiteral("SALA01"), QStringLiteral("sala01"),
                                        QStringLiteral("10.0.0.7"), QStringLiteral("AABBCCDDEE01") };
    QTest::newRow("nothing changed") << QStringLiteral("edNome") << QStringLiteral("SALA01")
                                     << QStringList { QStringLiteral("SALA01"), QStringLiteral("sala01"),
                                            QStringLiteral("10.0.0.1"), QStringLiteral("AABBCCDDEE01") };
    QTest::newRow("name in other case only")
        << QStringLiteral("edNome") << QStringLiteral("Sala01")
        << QStringList { QStringLiteral("Sala01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
               QStringLiteral("AABBCCDDEE01") };
    QTest::newRow("host in other case only")
        << QStringLiteral("edHost") << QStringLiteral("SALA01")
        << QStringList { QStringLiteral("SALA01"), QStringLiteral("SALA01"), QStringLiteral("10.0.0.1"),
               QStringLiteral("AABBCCDDEE01") };
    QTest::newRow("MAC retyped in lower case")
        << QStringLiteral("edMacAdress") << QStringLiteral("aabbccddee01")
        << QStringList { QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
               QStringLiteral("AABBCCDDEE01") };
    QTest::newRow("new MAC") << QStringLiteral("edMacAdress") << QStringLiteral("0a0b0c0d0e0f")
                             << QStringList { QStringLiteral("SALA01"), QStringLiteral("sala01"),
                                    QStringLiteral("10.0.0.1"), QStringLiteral("0A0B0C0D0E0F") };
}

void TstTfrmEstacoes::changeLooksUpOnlyChangedFields()
{
    QFETCH(QString, box);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    const int other = addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"),
        QStringLiteral("10.0.0.2"), QStringLiteral("AABBCCDDEE02"));
    showWindow();
    selectRow(QStringLiteral("SALA01"));
    click("btEditar");
    typeInto(box.toLatin1().constData(), value);

    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).caption, QStringLiteral("Alterando Estação"));
    QCOMPARE(shown.at(0).text,
        QStringLiteral("Deseja Confirmar alteração da estação ") + expected.at(0) + QStringLiteral("?"));
    QCOMPARE(shown.at(1).kind, MessageBox::Kind::Plain);
    QCOMPARE(shown.at(1).text, QStringLiteral("Estação Alterada com sucesso!"));

    const Station row = *stored(own);
    QCOMPARE((QStringList { row.nome, row.host, row.ip, row.macAdress }), expected);
    QCOMPARE(row.del, QStringLiteral("N"));
    QCOMPARE(stored(other)->nome, QStringLiteral("SALA02"));
    QCOMPARE(rowCount(), 2);

    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
    QCOMPARE(boxTexts(), QStringList(4, QString()));
    // The console lists the row as it is now stored.
    QStringList consoleRow;
    for (int i = 0; i < m_console->rowCount(); ++i) {
        if (m_console->rowText(i, TfrmInicial::ColNome) == expected.at(0)) {
            consoleRow = QStringList { m_console->rowText(i, TfrmInicial::ColNome),
                m_console->rowText(i, TfrmInicial::ColHost), m_console->rowText(i, TfrmInicial::ColIp),
                m_console->rowText(i, TfrmInicial::ColMac) };
        }
    }
    QCOMPARE(consoleRow, expected);
}

void TstTfrmEstacoes::changeGoesIntoLoadedRow_data()
{
    QTest::addColumn<bool>("changeIp");
    QTest::newRow("boxes as loaded") << false;
    QTest::newRow("IP changed") << true;
}

void TstTfrmEstacoes::changeGoesIntoLoadedRow()
{
    QFETCH(bool, changeIp);
    const int a = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    const int b = addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    showWindow();
    doubleClickRow(QStringLiteral("SALA01"));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
    // Another row selected after loading must neither be written nor be what the boxes are compared with.
    selectRow(QStringLiteral("SALA02"));
    if (changeIp)
        typeInto("edIP", QStringLiteral("10.0.0.7"));

    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).text, QStringLiteral("Deseja Confirmar alteração da estação SALA01?"));
    QCOMPARE(shown.at(1).text, QStringLiteral("Estação Alterada com sucesso!"));
    const Station rowA = *stored(a);
    const Station rowB = *stored(b);
    QCOMPARE(rowA.nome, QStringLiteral("SALA01"));
    QCOMPARE(rowA.ip, changeIp ? QStringLiteral("10.0.0.7") : QStringLiteral("10.0.0.1"));
    QCOMPARE((QStringList { rowB.nome, rowB.host, rowB.ip, rowB.macAdress, rowB.del }),
        (QStringList { QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
            QStringLiteral("AABBCCDDEE02"), QStringLiteral("N") }));
    QCOMPARE(consoleNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("SALA02") }));
}

// The optional password box: stored with an insert, loaded with the row, changed and cleared by a change,
// refused unless it is 12 hex digits; the laid-out boxes stay where they were.
void TstTfrmEstacoes::stationsOwnWolPassword()
{
    showWindow();
    QCOMPARE(box("edSenhaWol")->text(), QString());
    fill(QStringLiteral("SALA05"), QStringLiteral("sala05"), QStringLiteral("10.0.0.5"),
        QStringLiteral("AABBCCDDEE05"));
    typeInto("edSenhaWol", QStringLiteral("0A0B0C"));
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text,
        QStringLiteral("O campo Senha WOL deve ter 12 dígitos hexadecimais ou ficar vazio!"));
    QVERIFY(StationStore().activeStations().isEmpty());

    MessageBox::clearShown();
    typeInto("edSenhaWol", QStringLiteral("0a0b0c0d0e0f"));
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("Estação cadastrada com sucesso!"));
    const QVector<Station> active = StationStore().activeStations();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().senhaWol, QStringLiteral("0A0B0C0D0E0F"));
    QCOMPARE(box("edSenhaWol")->text(), QString());

    doubleClickRow(QStringLiteral("SALA05"));
    QCOMPARE(box("edSenhaWol")->text(), QStringLiteral("0A0B0C0D0E0F"));
    typeInto("edSenhaWol", QString());
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("Estação Alterada com sucesso!"));
    QCOMPARE(StationStore().activeStations().first().senhaWol, QString());
}

// ---- Restore and delete -----------------------------------------------------------------

void TstTfrmEstacoes::restore()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    const int old = addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    const int older = addStation(QStringLiteral("ANTIGA"), QStringLiteral("antiga"),
        QStringLiteral("10.0.0.8"), QStringLiteral("AABBCCDDEE08"), true);
    showWindow();
    QCOMPARE(consoleNames(), QStringList { QStringLiteral("SALA01") });
    showDeletedList();
    doubleClickRow(QStringLiteral("VELHA"));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("RESTAURAR"));
    // The boxes' texts are not written by a restore.
    typeInto("edHost", QStringLiteral("nao-gravado"));

    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Plain);
    QCOMPARE(shown.first().text, QStringLiteral("Estação Restaurada com sucesso!"));
    QCOMPARE(stored(old)->del, QStringLiteral("N"));
    QCOMPARE(stored(old)->host, QStringLiteral("velha"));
    QCOMPARE(stored(older)->del, QStringLiteral("S"));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("RESTAURAR"));
    QCOMPARE(title(), kTitleDeleted);
    QCOMPARE(gridNames(), QStringList { QStringLiteral("ANTIGA") });
    QCOMPARE(boxTexts(), QStringList(4, QString()));
    QCOMPARE(consoleNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("VELHA") }));
}

void TstTfrmEstacoes::deleteActive_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TstTfrmEstacoes::deleteActive()
{
    QFETCH(bool, yes);
    const int a = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    const int b = addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    showWindow();
    selectRow(QStringLiteral("SALA02"));
    click("btEditar");
    MessageBox::setNextAnswer(yes ? MessageBox::Answer::Yes : MessageBox::Answer::No);
    click("btExcluir");

    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), yes ? 2 : 1);
    QCOMPARE(shown.at(0).kind, MessageBox::Kind::Question);
    QCOMPARE(shown.at(0).caption, QStringLiteral("Excluindo Estação"));
    QCOMPARE(shown.at(0).text, QStringLiteral("Deseja Confirmar exclusão do(a) SALA02?"));
    QCOMPARE(stored(a)->del, QStringLiteral("N"));
    if (yes) {
        QCOMPARE(shown.at(1).kind, MessageBox::Kind::Plain);
        QCOMPARE(shown.at(1).text, QStringLiteral("Estação excluida com Sucesso!"));
        // Marked, not removed: every value is kept.
        const Station row = *stored(b);
        QCOMPARE(row.del, QStringLiteral("S"));
        QCOMPARE(row.macAdress, QStringLiteral("AABBCCDDEE02"));
        QCOMPARE(consoleNames(), QStringList { QStringLiteral("SALA01") });
        QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
        QCOMPARE(gridNames(), QStringList { QStringLiteral("SALA01") });
        QCOMPARE(boxTexts(), QStringList(4, QString()));
    } else {
        QCOMPARE(stored(b)->del, QStringLiteral("N"));
        QCOMPARE(consoleNames(), (QStringList { QStringLiteral("SALA01"), QStringLiteral("SALA02") }));
        QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
        QCOMPARE(box("edNome")->text(), QStringLiteral("SALA02"));
    }
}

void TstTfrmEstacoes::deleteFromDeletedList()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    const int old = addStation(QStringLiteral("VELHA"), QStringLiteral("velha"), QStringLiteral("10.0.0.9"),
        QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    showDeletedList();
    selectRow(QStringLiteral("VELHA"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btExcluir");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).text, QStringLiteral("Deseja Confirmar exclusão do(a) VELHA?"));
    QCOMPARE(shown.at(1).text, QStringLiteral("Estação excluida com Sucesso!"));
    QCOMPARE(stored(old)->del, QStringLiteral("S"));
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));
    QCOMPARE(title(), kTitleActive);
    QCOMPARE(gridNames(), QStringList { QStringLiteral("SALA01") });
    QCOMPARE(consoleNames(), QStringList { QStringLiteral("SALA01") });
}

void TstTfrmEstacoes::gridShowsWholeTexts()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();
    QTableView* grid = m_window->gridEstacoes();
    QSqlTableModel* model = m_window->QueryEstacoes();
    // Longer texts stored meanwhile (here by the window itself) widen the columns too.
    fill(QStringLiteral("ESTACAO-FINANCEIRO01"), QStringLiteral("financeiro01.escritorio.lan"),
        QStringLiteral("192.168.100.200"), QStringLiteral("00AA00000000"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("Estação cadastrada com sucesso!"));
    const int row = gridRowOf(QStringLiteral("ESTACAO-FINANCEIRO01"));
    QVERIFY(row >= 0);
    const QFontMetrics metrics(grid->font());
    for (const char* field : { "NOME", "HOST", "IP", "MACADRESS" }) {
        const QModelIndex index = model->index(row, model->fieldIndex(QString::fromLatin1(field)));
        const QString text = index.data().toString();
        QVERIFY2(grid->columnWidth(index.column()) > metrics.horizontalAdvance(text),
            qPrintable(QStringLiteral("%1: %2 px for %3 px of \"%4\"")
                           .arg(QString::fromLatin1(field))
                           .arg(grid->columnWidth(index.column()))
                           .arg(metrics.horizontalAdvance(text))
                           .arg(text)));
    }
}

void TstTfrmEstacoes::emptyListActionsSaySo_data()
{
    QTest::addColumn<bool>("deletedList");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("Excluir, empty deleted list") << true << "btExcluir"
                                                 << "Não há estação selecionada para excluir!";
    QTest::newRow("Realizar Operação, empty deleted list")
        << true << "btConfirmarOp"
        << "Não há estação deletada selecionada para restaurar!";
    QTest::newRow("Editar, empty deleted list") << true << "btEditar"
                                                << "Não há estação selecionada para editar!";
    QTest::newRow("Excluir, no station at all") << false << "btExcluir"
                                                << "Não há estação selecionada para excluir!";
    QTest::newRow("Editar, no station at all") << false << "btEditar"
                                               << "Não há estação selecionada para editar!";
}

void TstTfrmEstacoes::emptyListActionsSaySo()
{
    QFETCH(bool, deletedList);
    QFETCH(QString, button);
    QFETCH(QString, text);
    // The last deleted row restored, or the only active one deleted: the list is empty.
    const int cod = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"), deletedList);
    showWindow();
    if (deletedList) {
        showDeletedList();
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        selectRow(QStringLiteral("SALA01"));
        fill(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
            QStringLiteral("AABBCCDDEE01"));
        click("btConfirmarOp"); // restored
    } else {
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        click("btExcluir"); // deleted
    }
    MessageBox::clearShown();
    QVERIFY(gridNames().isEmpty());
    const QString before = stored(cod)->del;

    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    // Four filled boxes, so "Realizar Operação" gets past its own checks.
    fill(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    click(button.toLatin1().constData());
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Warning);
    QCOMPARE(shown.first().text, text);
    QCOMPARE(stored(cod)->del, before);
    QCOMPARE(rowCount(), 1);
}

// ---- Changes made elsewhere -------------------------------------------------------------

void TstTfrmEstacoes::writeOfARowChangedElsewhereIsRefused_data()
{
    QTest::addColumn<QString>("button"); // the write: "btConfirmarOp" (change or restore) or "btExcluir"
    QTest::addColumn<bool>("deletedList");
    // What another program (kelvarin-banco, the sqlite3 shell) runs on SALA01 between the read and the write.
    QTest::addColumn<QString>("meanwhile");

    QTest::newRow("change, deleted elsewhere")
        << "btConfirmarOp" << false << "update estacoes set DEL = 'S' where NOME = 'SALA01'";
    QTest::newRow("change, changed elsewhere")
        << "btConfirmarOp" << false << "update estacoes set IP = '10.0.0.77' where NOME = 'SALA01'";
    QTest::newRow("change, removed elsewhere")
        << "btConfirmarOp" << false << "delete from estacoes where NOME = 'SALA01'";
    QTest::newRow("delete, changed elsewhere")
        << "btExcluir" << false << "update estacoes set HOST = 'outro' where NOME = 'SALA01'";
    QTest::newRow("restore, restored elsewhere")
        << "btConfirmarOp" << true << "update estacoes set DEL = 'N' where NOME = 'SALA01'";
}

void TstTfrmEstacoes::writeOfARowChangedElsewhereIsRefused()
{
    QFETCH(QString, button);
    QFETCH(bool, deletedList);
    QFETCH(QString, meanwhile);
    const int cod = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"), deletedList);
    addStation(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"), deletedList);
    showWindow();
    if (deletedList)
        showDeletedList();
    selectRow(QStringLiteral("SALA01"));
    if (button == QLatin1String("btConfirmarOp"))
        click("btEditar");
    if (!deletedList && button == QLatin1String("btConfirmarOp"))
        typeInto("edHost", QStringLiteral("sala01-novo"));
    const QStringList typed = boxTexts();

    SideConnection side(m_fixture->database().filePath());
    QCOMPARE(side.exec(meanwhile), QString());
    const std::optional<Station> before = stored(cod);
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click(button.toLatin1().constData());

    const QList<MessageBox::Record> shown = MessageBox::shown();
    QVERIFY2(!shown.isEmpty(), "no box");
    QCOMPARE(shown.last().kind, MessageBox::Kind::Warning);
    QCOMPARE(shown.last().text,
        QStringLiteral("A estação SALA01 foi alterada ou excluída em outro console; nada foi gravado."));
    QVERIFY2(!ConsoleFixture::shownTexts().contains(QStringLiteral("sucesso")),
        qPrintable(ConsoleFixture::shownTexts()));
    // Nothing written: the row is as the other program left it, and a deleted one stays deleted.
    QCOMPARE(stored(cod).has_value(), before.has_value());
    if (before) {
        QCOMPARE((QStringList { stored(cod)->nome, stored(cod)->host, stored(cod)->ip, stored(cod)->del }),
            (QStringList { before->nome, before->host, before->ip, before->del }));
    }
    // The grid and the console's list show the register as it is now; what was typed stays.
    const bool listedActive = before && before->del == QLatin1String("N");
    const bool listedHere = deletedList ? (before && !listedActive) : listedActive;
    QCOMPARE(gridNames().contains(QStringLiteral("SALA01")), listedHere);
    QCOMPARE(consoleNames().contains(QStringLiteral("SALA01")), listedActive);
    if (before && listedHere)
        QCOMPARE(
            m_window->QueryEstacoes()->record(gridRowOf(QStringLiteral("SALA01"))).value("IP").toString(),
            before->ip);
    QCOMPARE(boxTexts(), typed);
    // Confirming again writes nothing either: the row has to be loaded anew.
    if (!deletedList && button == QLatin1String("btConfirmarOp")) {
        MessageBox::clearShown();
        click("btConfirmarOp");
        QCOMPARE(ConsoleFixture::shownTexts(),
            QStringLiteral(
                "Nenhuma estação foi carregada para alteração: selecione uma e clique em Editar!"));
        QCOMPARE(stored(cod).has_value(), before.has_value());
        if (before)
            QCOMPARE(stored(cod)->host, before->host);
    }
}

void TstTfrmEstacoes::gridFollowsTheRegisterKeepingThePlace()
{
    for (int i = 1; i <= 4; ++i)
        addStation(QStringLiteral("SALA0%1").arg(i), QStringLiteral("sala0%1").arg(i),
            QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("AABBCCDDEE0%1").arg(i));
    showWindow();
    selectRow(QStringLiteral("SALA03"));
    typeInto("edNome", QStringLiteral("MEIO-DIGITADO"));
    QTableView* grid = m_window->gridEstacoes();
    const int column = grid->currentIndex().column();
    auto currentName = [&] {
        return m_window->QueryEstacoes()->record(grid->currentIndex().row()).value("NOME").toString();
    };

    // A row before it deleted and another changed elsewhere: the same station stays current.
    SideConnection side(m_fixture->database().filePath());
    QCOMPARE(side.exec(QStringLiteral("update estacoes set DEL = 'S' where NOME = 'SALA01'")), QString());
    QCOMPARE(
        side.exec(QStringLiteral("update estacoes set HOST = 'trocado' where NOME = 'SALA02'")), QString());
    m_console->stationRegister()->takeChangeElsewhere(QStringLiteral("estacoes"));
    QCOMPARE(gridNames(), (QStringList { "SALA02", "SALA03", "SALA04" }));
    QCOMPARE(currentName(), QStringLiteral("SALA03"));
    QCOMPARE(grid->currentIndex().column(), column);
    QCOMPARE(m_window->QueryEstacoes()->record(gridRowOf(QStringLiteral("SALA02"))).value("HOST").toString(),
        QStringLiteral("trocado"));
    QCOMPARE(consoleNames(), (QStringList { "SALA02", "SALA03", "SALA04" }));

    // The current station deleted elsewhere: the row now at its place is current.
    QCOMPARE(side.exec(QStringLiteral("update estacoes set DEL = 'S' where NOME = 'SALA03'")), QString());
    m_console->stationRegister()->takeChangeElsewhere(QStringLiteral("estacoes"));
    QCOMPARE(gridNames(), (QStringList { "SALA02", "SALA04" }));
    QCOMPARE(currentName(), QStringLiteral("SALA04"));
    QCOMPARE(box("edNome")->text(), QStringLiteral("MEIO-DIGITADO"));
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstTfrmEstacoes::duplicateNamesItsHolder()
{
    const int active = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"),
        QStringLiteral("10.0.0.1"), QStringLiteral("AABBCCDDEE01"));
    const int deleted = addStation(QStringLiteral("VELHA"), QStringLiteral("velha"),
        QStringLiteral("10.0.0.9"), QStringLiteral("AABBCCDDEE09"), true);
    showWindow();
    const struct
    {
        QString nome;
        QString ip;
        QString text;
    } cases[] = {
        { QStringLiteral("sala01"), QStringLiteral("10.0.0.5"),
            QStringLiteral("NOME já usado pela estação ativa SALA01 (cód. %1)").arg(active) },
        { QStringLiteral("NOVA"), QStringLiteral("10.0.0.9"),
            QStringLiteral("IP já usado pela estação inativa VELHA (cód. %1)").arg(deleted) },
    };
    for (const auto& c : cases) {
        // The question's default answer on screen is Yes: whatever it is, what was typed stays.
        for (const MessageBox::Answer answer : { MessageBox::Answer::No, MessageBox::Answer::Yes }) {
            click("btNovo");
            MessageBox::clearShown();
            fill(c.nome, QStringLiteral("nova"), c.ip, QStringLiteral("AABBCCDDEE05"));
            const QStringList typed = boxTexts();
            MessageBox::setNextAnswer(answer);
            click("btConfirmarOp");
            const QList<MessageBox::Record> shown = MessageBox::shown();
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.first().text,
                c.text + QStringLiteral(", deseja verificar na lista de estações deletadas para restaurar?"));
            QCOMPARE(boxTexts(), typed);
        }
    }
    QCOMPARE(StationStore().activeStations().size(), 1);
}

void TstTfrmEstacoes::macInSeparatedFormsIsStoredAsDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("digits") << "001a2b3c4d5e";
    QTest::newRow("colons") << "00:1a:2b:3c:4d:5e";
    QTest::newRow("dashes") << "00-1A-2B-3C-4D-5E";
}

void TstTfrmEstacoes::macInSeparatedFormsIsStoredAsDigits()
{
    QFETCH(QString, typed);
    showWindow();
    fill(QStringLiteral("NOVA"), QStringLiteral("nova"), QStringLiteral("10.0.0.5"), typed);
    QCOMPARE(box("edMacAdress")->text(), typed);
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    const QVector<Station> active = StationStore().activeStations();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().macAdress, QStringLiteral("001A2B3C4D5E"));
}

void TstTfrmEstacoes::gridScrollsAndReachesItsLastRowAtOnce()
{
    SideConnection side(m_fixture->database().filePath());
    QCOMPARE(side.exec(QStringLiteral(
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 600) "
                 "insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) select printf('PC%03d', i), "
                 "printf('pc%03d', i), printf('10.0.%d.%d', i / 200, i % 200 + 1), printf('AABBCC%06d', i), "
                 "'N' from n")),
        QString());
    showWindow();
    QTableView* grid = m_window->gridEstacoes();
    QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
    QVERIFY(grid->verticalScrollBar()->maximum() > 0);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(grid->currentIndex().row(), 599);
    QCOMPARE(m_window->QueryEstacoes()->record(599).value("NOME").toString(), QStringLiteral("PC600"));
}

void TstTfrmEstacoes::gridKeepsAStationBeyondTheFirstRowsRead()
{
    // More rows than the model reads at first (it reads a SQLite result 256 rows at a time).
    SideConnection side(m_fixture->database().filePath());
    QCOMPARE(side.exec(QStringLiteral(
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
                 "insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) select printf('PC%03d', i), "
                 "printf('pc%03d', i), printf('10.0.%d.%d', i / 200, i % 200 + 1), printf('AABBCC%06d', i), "
                 "'N' from n")),
        QString());
    showWindow();
    QTableView* grid = m_window->gridEstacoes();
    QSqlTableModel* model = m_window->QueryEstacoes();
    QCOMPARE(gridRowOf(QStringLiteral("PC258")), 257);
    grid->setCurrentIndex(model->index(257, model->fieldIndex(QStringLiteral("NOME"))));

    // A row before it deleted elsewhere: the station is now the first row past the first read.
    QCOMPARE(side.exec(QStringLiteral("update estacoes set DEL = 'S' where NOME = 'PC001'")), QString());
    m_console->stationRegister()->takeChangeElsewhere(QStringLiteral("estacoes"));
    QCOMPARE(model->record(grid->currentIndex().row()).value("NOME").toString(), QStringLiteral("PC258"));
    QCOMPARE(grid->currentIndex().row(), 256);
}

// ---- Texts ------------------------------------------------------------------------------

void TstTfrmEstacoes::longNameStoredAsTwenty()
{
    showWindow();
    const QString longName = QStringLiteral("ESTACAO-DA-RECEPCAO-25abc");
    QCOMPARE(longName.size(), 25);
    fill(longName, QStringLiteral("recepcao"), QStringLiteral("10.0.0.3"), QStringLiteral("AABBCCDDEE03"));
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().size(), 2);
    // The box takes no more than the register keeps: the question names what is stored.
    QCOMPARE(MessageBox::shown().at(0).text,
        QStringLiteral("Deseja Confirmar Inclusão da estação ") + longName.left(20) + QStringLiteral("?"));
    const QVector<Station> active = StationStore().activeStations();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().nome, longName.left(20));
    QCOMPARE(consoleNames(), QStringList { longName.left(20) });
}

void TstTfrmEstacoes::apostrophesInEveryField()
{
    showWindow();
    const QString nome = QStringLiteral("D'Ávila");
    // A host name keeps to a host name's characters, so its apostrophe case is the refusal.
    const QString host = QStringLiteral("pc-recepcao");
    fill(nome, host, QStringLiteral("10.0.0.3"), QStringLiteral("AABBCCDDEE03"));
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().size(), 2);
    QCOMPARE(MessageBox::shown().at(1).text, QStringLiteral("Estação cadastrada com sucesso!"));
    const Station row = StationStore().activeStations().value(0);
    QCOMPARE(row.nome, nome);
    QCOMPARE(row.host, host);
    QCOMPARE(consoleNames(), QStringList { nome });

    // Matched like any other text.
    struct Case
    {
        QStringList texts;
        MessageBox::Kind kind;
        QString text;
    };
    const QList<Case> cases = {
        { { nome, QStringLiteral("outro"), QStringLiteral("10.0.0.4"), QStringLiteral("AABBCCDDEE04") },
            MessageBox::Kind::Question, QStringLiteral("NOME") },
        { { QStringLiteral("Outro"), QStringLiteral("PC-RECEPCAO"), QStringLiteral("10.0.0.4"),
              QStringLiteral("AABBCCDDEE04") },
            MessageBox::Kind::Question, QStringLiteral("HOST") },
        { { QStringLiteral("Outro"), QStringLiteral("outro"), QStringLiteral("10.0.0.'4"),
              QStringLiteral("AABBCCDDEE04") },
            MessageBox::Kind::Warning, QStringLiteral("O campo IP não é um endereço IPv4 válido!") },
        { { QStringLiteral("Outro"), QStringLiteral("outro"), QStringLiteral("10.0.0.4"),
              QStringLiteral("AABBCC'DEE04") },
            MessageBox::Kind::Warning,
            QStringLiteral("O campo MACADRESS não é um endereço MAC válido! ") + TfrmEstacoes::kMacExpected },
    };
    for (const Case& c : cases) {
        MessageBox::setTestMode(true, MessageBox::Answer::No);
        fill(c.texts.at(0), c.texts.at(1), c.texts.at(2), c.texts.at(3));
        click("btConfirmarOp");
        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, c.kind);
        if (c.kind == MessageBox::Kind::Question)
            QVERIFY2(isDuplicateText(shown.first().text, c.text), qPrintable(shown.first().text));
        else
            QCOMPARE(shown.first().text, c.text);
    }
    QCOMPARE(rowCount(), 1);
}

void TstTfrmEstacoes::macBoxTakesTheSeparatedForm()
{
    showWindow();
    QLineEdit* mac = box("edMacAdress");
    typeText(mac, QStringLiteral("00:1A:2B:3C:4D:5E99"));
    QCOMPARE(mac->text(), QStringLiteral("00:1A:2B:3C:4D:5E"));
}

void TstTfrmEstacoes::longStoredMacLoadsWhole()
{
    // The MAC capture writes the agent's text as received, which may be longer than 12.
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    StationStore().updateMacByName(QStringLiteral("SALA01"), QStringLiteral("00:1a:2b:3c:4d:5e"));
    showWindow();
    click("btEditar");
    QLineEdit* mac = box("edMacAdress");
    QCOMPARE(mac->text(), QStringLiteral("00:1a:2b:3c:4d:5e"));
    // Loaded whole, but nothing more can be typed onto it.
    mac->end(false);
    typeText(mac, QStringLiteral("F"));
    QCOMPARE(mac->text(), QStringLiteral("00:1a:2b:3c:4d:5e"));

    // Kept as loaded, it is no change and no duplicate; it is written back in the stored form.
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("btConfirmarOp");
    QCOMPARE(MessageBox::shown().size(), 2);
    QCOMPARE(MessageBox::shown().at(1).text, QStringLiteral("Estação Alterada com sucesso!"));
    QCOMPARE(stored(own)->macAdress, QStringLiteral("001A2B3C4D5E"));

    // The raised limit goes with the loaded text: after a fresh start twelve is the limit again.
    QCOMPARE(mac->maxLength(), 17);
    StationStore().updateMacByName(QStringLiteral("SALA01"), QStringLiteral("00-1A-2B-3C-4D-5E"));
    click("btNovo");
    click("btEditar");
    QCOMPARE(mac->text(), QStringLiteral("00-1A-2B-3C-4D-5E"));
    mac->end(false);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(mac, Qt::Key_Backspace);
    QCOMPARE(mac->text(), QStringLiteral("00-1A-2B-3C"));
    typeText(mac, QStringLiteral("-4D-5E-6"));
    QCOMPARE(mac->text(), QStringLiteral("00-1A-2B-3C-4D-5E"));
}

// ---- Failures ---------------------------------------------------------------------------

void TstTfrmEstacoes::databaseErrorReachesTopLevelHandler_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("change");
    QTest::newRow("insert refused") << QStringLiteral("before insert") << false;
    QTest::newRow("change refused") << QStringLiteral("before update") << true;
}

void TstTfrmEstacoes::databaseErrorReachesTopLevelHandler()
{
    QFETCH(QString, statement);
    QFETCH(bool, change);
    const int own = addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    // The engine refuses the write with a text of its own.
    QSqlQuery trigger(Database::connection());
    QVERIFY(trigger.exec(QStringLiteral("create trigger recusa ") + statement
        + QStringLiteral(" on estacoes begin select raise(abort, 'escrita recusada'); end")));
    showWindow();
    if (change)
        click("btEditar");
    fill(QStringLiteral("NOVA"), QStringLiteral("nova"), QStringLiteral("10.0.0.5"),
        QStringLiteral("AABBCCDDEE05"));
    const QStringList typed = boxTexts();
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);

    click("btConfirmarOp");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).kind, MessageBox::Kind::Question);
    QCOMPARE(shown.at(1).kind, MessageBox::Kind::Error);
    QCOMPARE(shown.at(1).caption, AppTitle::caption());
    QVERIFY2(shown.at(1).text.contains(QStringLiteral("escrita recusada")), qPrintable(shown.at(1).text));
    // The handler stopped where the error came: nothing stored, no fresh start, no reload.
    QCOMPARE(rowCount(), 1);
    QCOMPARE(stored(own)->nome, QStringLiteral("SALA01"));
    QCOMPARE(boxTexts(), typed);
    QCOMPARE(m_window->OperacaoAtual(), change ? QStringLiteral("ALTERAR") : QStringLiteral("INCLUIR"));
    QCOMPARE(consoleNames(), QStringList { QStringLiteral("SALA01") });
}

QTEST_MAIN(TstTfrmEstacoes)
#include "tst_tfrmestacoes.moc"
