// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window against a real database and a real console, and the agent matching
// that follows a save, with a real TCP client on loopback.

#include "core/EventLog.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/TempDatabase.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/TfrmConfiguracoes.h"
#include "ui/TfrmInicial.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTreeView>
#include <memory>

namespace {

struct ConfigTableRow
{
    QVariant codigo;
    QVariant tipoConex;
    QVariant fotoIni;
    QVariant tipoImage;
};

QList<ConfigTableRow> configRows()
{
    QSqlQuery query(Database::connection());
    if (!query.exec(
            QStringLiteral("select CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE from config order by rowid")))
        qFatal("config unreadable");
    QList<ConfigTableRow> rows;
    while (query.next())
        rows.append({ query.value(0), query.value(1), query.value(2), query.value(3) });
    return rows;
}

void runStatement(const QString& statement, const QVariantList& values = {})
{
    QSqlQuery query(Database::connection());
    if (!query.prepare(statement))
        qFatal("bad statement");
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        qFatal("statement failed");
}

} // namespace

class TstTfrmConfiguracoes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layoutAsDesigned();
    void showingSetsOnlyAnExactValue_data();
    void showingSetsOnlyAnExactValue();
    void showingReadsTheRowAfresh();
    void showingAgainWhileOpenReadsNothing();
    void answerNoChangesNothing();
    void saveStoresOnlyIpOrHost_data();
    void saveStoresOnlyIpOrHost();
    void twoSavesEditOneRow();
    void emptyTableGetsOneRow();
    void onlyTheFirstRowIsChanged();
    void cancelarClosesWithoutSaving();
    void databaseErrorReachesTopLevelHandler();
    void agentMatchingFollowsSave_data();
    void agentMatchingFollowsSave();
    void wakeSettingsShownAndSaved();
    void tlsPortShownAndSaved();
    void auditAgentsShownAndSaved();
    void probeIntervalShownAndSaved();

private:
    void showWindow();
    void hideWindow();
    void type(const QString& text);
    void click(const char* button);
    void setStored(const QString& tipoConex);
    QString storedTipoConex() const;
    QComboBox* combo() const { return m_window->CBTipoConexao(); }

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<FakeResolver> m_resolver;
    std::unique_ptr<TfrmInicial> m_console;
    std::unique_ptr<TfrmConfiguracoes> m_window;
};

void TstTfrmConfiguracoes::initTestCase()
{
    kelvarinInitResources();
}

void TstTfrmConfiguracoes::init()
{
    MessageBox::setTestMode(true, MessageBox::Answer::No);
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(m_db->isValid());
    m_resolver = std::make_unique<FakeResolver>();
    ConsoleOptions options;
    options.agentPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = m_db->folder();
    options.resolver = m_resolver.get();
    m_console = std::make_unique<TfrmInicial>(options);
    m_console->FormCreate();
    m_window = std::make_unique<TfrmConfiguracoes>(m_console->stationRegister(), m_console.get());
    m_console->setSettingsWindow(m_window.get());
}

void TstTfrmConfiguracoes::cleanup()
{
    m_window.reset();
    m_console.reset();
    m_resolver.reset();
    m_db.reset();
    MessageBox::setTestMode(false);
}

void TstTfrmConfiguracoes::showWindow()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TstTfrmConfiguracoes::hideWindow()
{
    // The title-bar close.
    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
}

void TstTfrmConfiguracoes::type(const QString& text)
{
    QLineEdit* edit = combo()->lineEdit();
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    QCOMPARE(combo()->currentText(), text);
}

void TstTfrmConfiguracoes::click(const char* button)
{
    auto* target = m_window->findChild<QAbstractButton*>(QString::fromLatin1(button));
    QVERIFY2(target, button);
    QTest::mouseClick(target, Qt::LeftButton);
}

void TstTfrmConfiguracoes::setStored(const QString& tipoConex)
{
    runStatement(QStringLiteral("update config set TIPOCONEX = ?"), { tipoConex });
}

QString TstTfrmConfiguracoes::storedTipoConex() const
{
    return StationStore().readConfig().tipoConex;
}

// ---- Window -----------------------------------------------------------------------------

void TstTfrmConfiguracoes::layoutAsDesigned()
{
    QCOMPARE(combo()->currentText(), QString());
    showWindow();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Configurações"));
    // Taller by the wake's wait, the probes' interval, the audit log's check box and the question before one
    // station's command.
    QCOMPARE(m_window->minimumSize(), QSize(367, 288));
    QCOMPARE(m_window->maximumSize(), QSize(367, 288));
    QVERIFY(!m_window->isModal());

    auto* label = m_window->findChild<QLabel*>(QStringLiteral("lbTipoConexao"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Tipo de Conexão:"));
    QVERIFY(label->font().bold());
    QCOMPARE(label->pos(), QPoint(8, 16));

    QCOMPARE(combo()->objectName(), QStringLiteral("CBTipoConexao"));
    QVERIFY(combo()->isEditable());
    QCOMPARE(combo()->count(), 2);
    QCOMPARE(combo()->itemText(0), QStringLiteral("IP"));
    QCOMPARE(combo()->itemText(1), QStringLiteral("HOST"));
    QCOMPARE(combo()->pos(), QPoint(109, 14));
    QCOMPARE(combo()->width(), 145);

    const struct
    {
        const char* name;
        QString text;
        QRect geometry;
    } buttons[] = { { "spdSalvar", QStringLiteral("Salvar"), { 263, 8, 98, 36 } },
        { "spdCancelar", QStringLiteral("Cancelar"), { 263, 46, 98, 36 } } };
    for (const auto& b : buttons) {
        auto* button = m_window->findChild<QAbstractButton*>(QString::fromLatin1(b.name));
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), b.text);
        QCOMPARE(button->geometry(), b.geometry);
        QVERIFY(!button->icon().isNull());
    }
    QCOMPARE(m_window->focusWidget(), combo());
    // The tab order: combo box, "Salvar", "Cancelar".
    QWidget* next = combo()->nextInFocusChain();
    while (next && (next->focusPolicy() == Qt::NoFocus || combo()->isAncestorOf(next)))
        next = next->nextInFocusChain();
    QCOMPARE(next->objectName(), QStringLiteral("spdSalvar"));

    // Placed over the console.
    m_console->move(300, 200);
    hideWindow();
    showWindow();
    QVERIFY(
        (m_window->frameGeometry().center() - m_console->frameGeometry().center()).manhattanLength() <= 2);
    QVERIFY(MessageBox::shown().isEmpty());
}

// ---- Showing ----------------------------------------------------------------------------

void TstTfrmConfiguracoes::showingSetsOnlyAnExactValue_data()
{
    QTest::addColumn<QString>("previous"); // what the box held when the window was last closed
    QTest::addColumn<QVariant>("stored"); // null: the table has no row
    QTest::addColumn<QString>("expected");
    const QString none;
    QTest::newRow("HOST, first showing")
        << none << QVariant(QStringLiteral("HOST")) << QStringLiteral("HOST");
    QTest::newRow("IP, first showing") << none << QVariant(QStringLiteral("IP")) << QStringLiteral("IP");
    QTest::newRow("HOST over IP") << QStringLiteral("IP") << QVariant(QStringLiteral("HOST"))
                                  << QStringLiteral("HOST");
    QTest::newRow("ip, first showing") << none << QVariant(QStringLiteral("ip")) << QString();
    QTest::newRow("ip keeps HOST") << QStringLiteral("HOST") << QVariant(QStringLiteral("ip"))
                                   << QStringLiteral("HOST");
    QTest::newRow("Host keeps IP") << QStringLiteral("IP") << QVariant(QStringLiteral("Host"))
                                   << QStringLiteral("IP");
    QTest::newRow("empty, first showing") << none << QVariant(QString()) << QString();
    QTest::newRow("empty keeps IP") << QStringLiteral("IP") << QVariant(QString()) << QStringLiteral("IP");
    QTest::newRow("no row keeps HOST") << QStringLiteral("HOST") << QVariant() << QStringLiteral("HOST");
    QTest::newRow("no row, first showing") << none << QVariant() << QString();
}

void TstTfrmConfiguracoes::showingSetsOnlyAnExactValue()
{
    QFETCH(QString, previous);
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    if (!previous.isEmpty()) {
        setStored(previous);
        showWindow();
        QCOMPARE(combo()->currentText(), previous);
        hideWindow();
    }
    if (stored.isNull())
        runStatement(QStringLiteral("delete from config"));
    else
        setStored(stored.toString());

    showWindow();
    QCOMPARE(combo()->currentText(), expected);
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstTfrmConfiguracoes::showingReadsTheRowAfresh()
{
    setStored(QStringLiteral("IP"));
    showWindow();
    QCOMPARE(combo()->currentText(), QStringLiteral("IP"));
    type(QStringLiteral("HOST"));
    hideWindow();
    QCOMPARE(storedTipoConex(), QStringLiteral("IP"));
    showWindow();
    QCOMPARE(combo()->currentText(), QStringLiteral("IP"));
}

void TstTfrmConfiguracoes::showingAgainWhileOpenReadsNothing()
{
    setStored(QStringLiteral("IP"));
    showWindow();
    type(QStringLiteral("HO"));
    setStored(QStringLiteral("HOST"));
    m_console->SubMenuConfigClick();
    QCOMPARE(combo()->currentText(), QStringLiteral("HO"));
}

// ---- Saving -----------------------------------------------------------------------------

void TstTfrmConfiguracoes::answerNoChangesNothing()
{
    setStored(QStringLiteral("IP"));
    m_console->reopenQueryConfig();
    m_console->refreshTipoConexLabel();
    showWindow();
    type(QStringLiteral("HOST"));
    // Changed behind the console's back: a save would reopen its query and show this.
    setStored(QStringLiteral("XX"));

    click("spdSalvar"); // answered No
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Question);
    QCOMPARE(shown.first().caption, QStringLiteral("Configurações"));
    QCOMPARE(shown.first().text, QStringLiteral("Deseja Salvar as Configurações?"));
    QCOMPARE(storedTipoConex(), QStringLiteral("XX"));
    QCOMPARE(m_console->tipoConex(), QStringLiteral("IP"));
    QCOMPARE(m_console->lbTipoConex()->text(), QStringLiteral("IP"));
    QVERIFY(m_window->isVisible());
    QCOMPARE(combo()->currentText(), QStringLiteral("HOST"));
}

void TstTfrmConfiguracoes::saveStoresOnlyIpOrHost_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("storedAs"); // empty: refused, nothing stored
    QTest::newRow("HOST") << QStringLiteral("HOST") << QStringLiteral("HOST");
    QTest::newRow("IP") << QStringLiteral("IP") << QStringLiteral("IP");
    // Typed in another case: stored as the link reads it.
    QTest::newRow("ip") << QStringLiteral("ip") << QStringLiteral("IP");
    QTest::newRow("Host") << QStringLiteral("Host") << QStringLiteral("HOST");
    // Anything else would leave every agent unmatched.
    QTest::newRow("HOSTNAME") << QStringLiteral("HOSTNAME") << QString();
    QTest::newRow("ip with a blank") << QStringLiteral("ip ") << QString();
    QTest::newRow("dotless i") << QStringLiteral("ıp") << QString();
    QTest::newRow("XX") << QStringLiteral("XX") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TstTfrmConfiguracoes::saveStoresOnlyIpOrHost()
{
    QFETCH(QString, typed);
    QFETCH(QString, storedAs);
    setStored(QStringLiteral("XX"));
    m_console->reopenQueryConfig();
    showWindow();
    bool ascii = true;
    for (const QChar c : typed)
        ascii = ascii && c.unicode() < 0x80;
    if (typed.isEmpty())
        combo()->lineEdit()->clear();
    else if (ascii)
        type(typed);
    else
        combo()->lineEdit()->setText(typed); // no key of the test keyboard gives it

    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Record box = MessageBox::shown().first();
    if (storedAs.isEmpty()) {
        QCOMPARE(box.kind, MessageBox::Kind::Warning);
        QCOMPARE(box.text, QStringLiteral("O Tipo de Conexão deve ser IP ou HOST!"));
        QCOMPARE(storedTipoConex(), QStringLiteral("XX"));
        QCOMPARE(m_console->tipoConex(), QStringLiteral("XX"));
    } else {
        QCOMPARE(box.kind, MessageBox::Kind::Question);
        QCOMPARE(storedTipoConex(), storedAs);
        QCOMPARE(m_console->tipoConex(), storedAs);
        QCOMPARE(m_console->lbTipoConex()->text(), storedAs);
    }
    QVERIFY(m_window->isVisible());
    QCOMPARE(configRows().size(), 1);
}

void TstTfrmConfiguracoes::twoSavesEditOneRow()
{
    showWindow();
    const QList<ConfigTableRow> before = configRows();
    QCOMPARE(before.size(), 1);
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    type(QStringLiteral("HOST"));
    click("spdSalvar");
    QCOMPARE(m_console->lbTipoConex()->text(), QStringLiteral("HOST"));
    combo()->setCurrentIndex(combo()->findText(QStringLiteral("IP")));
    click("spdSalvar");
    QCOMPARE(m_console->lbTipoConex()->text(), QStringLiteral("IP"));

    const QList<ConfigTableRow> after = configRows();
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().tipoConex.toString(), QStringLiteral("IP"));
    QCOMPARE(after.first().codigo, before.first().codigo);
    QCOMPARE(MessageBox::shown().size(), 2);
}

void TstTfrmConfiguracoes::emptyTableGetsOneRow()
{
    runStatement(QStringLiteral("delete from config"));
    m_console->reopenQueryConfig();
    m_console->refreshTipoConexLabel();
    QCOMPARE(m_console->lbTipoConex()->text(), QString());
    showWindow();
    QCOMPARE(combo()->currentText(), QString());
    type(QStringLiteral("HOST"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");

    const QList<ConfigTableRow> rows = configRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().tipoConex.toString(), QStringLiteral("HOST"));
    QVERIFY(rows.first().codigo.isNull());
    QVERIFY(rows.first().fotoIni.isNull());
    QVERIFY(rows.first().tipoImage.isNull());
    QCOMPARE(m_console->lbTipoConex()->text(), QStringLiteral("HOST"));

    // A second save edits that row.
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QCOMPARE(configRows().size(), 1);
}

void TstTfrmConfiguracoes::onlyTheFirstRowIsChanged()
{
    setStored(QStringLiteral("IP"));
    runStatement(
        QStringLiteral("insert into config (CODIGO, TIPOCONEX) values (2, ?)"), { QStringLiteral("XX") });
    showWindow();
    type(QStringLiteral("HOST"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    const QList<ConfigTableRow> rows = configRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).tipoConex.toString(), QStringLiteral("HOST"));
    QCOMPARE(rows.at(1).tipoConex.toString(), QStringLiteral("XX"));
    QCOMPARE(m_console->lbTipoConex()->text(), QStringLiteral("HOST"));
}

void TstTfrmConfiguracoes::cancelarClosesWithoutSaving()
{
    setStored(QStringLiteral("IP"));
    showWindow();
    type(QStringLiteral("HOST"));
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    click("spdCancelar");
    QVERIFY(!m_window->isVisible());
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(storedTipoConex(), QStringLiteral("IP"));
    QCOMPARE(m_console->tipoConex(), QStringLiteral("IP"));
    showWindow();
    QCOMPARE(combo()->currentText(), QStringLiteral("IP"));
}

void TstTfrmConfiguracoes::databaseErrorReachesTopLevelHandler()
{
    setStored(QStringLiteral("IP"));
    runStatement(QStringLiteral(
        "create trigger recusa before update on config begin select raise(abort, 'escrita recusada'); end"));
    showWindow();
    type(QStringLiteral("HOST"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1).kind, MessageBox::Kind::Error);
    QCOMPARE(shown.at(1).caption, AppTitle::caption());
    QVERIFY2(shown.at(1).text.contains(QStringLiteral("escrita recusada")), qPrintable(shown.at(1).text));
    QCOMPARE(storedTipoConex(), QStringLiteral("IP"));
    QCOMPARE(configRows().size(), 1);
    QCOMPARE(m_console->lbTipoConex()->text(), QStringLiteral("IP"));
    QVERIFY(m_window->isVisible());
}

// ---- The agent link follows the saved type ----------------------------------------------

void TstTfrmConfiguracoes::agentMatchingFollowsSave_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("IP to HOST") << QStringLiteral("IP") << QStringLiteral("HOST");
    QTest::newRow("HOST to IP") << QStringLiteral("HOST") << QStringLiteral("IP");
}

void TstTfrmConfiguracoes::agentMatchingFollowsSave()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    // The agent comes from 127.0.0.2, whose name is that of the other station: by address it
    // is SALA-A's agent, by name SALA-B's.
    m_resolver->setName(QStringLiteral("127.0.0.2"), QStringLiteral("estacao-b"));
    Station a;
    a.nome = QStringLiteral("SALA-A");
    a.host = QStringLiteral("OUTRA");
    a.ip = QStringLiteral("127.0.0.2");
    a.macAdress = QStringLiteral("AABBCCDDEE0A");
    Station b;
    b.nome = QStringLiteral("SALA-B");
    b.host = QStringLiteral("ESTACAO-B");
    b.ip = QStringLiteral("127.0.0.9");
    b.macAdress = QStringLiteral("AABBCCDDEE0B");
    StationStore().insertStation(a);
    StationStore().insertStation(b);
    setStored(before);
    m_console->reopenQueryConfig();
    m_console->ListaEstacoes();
    QCOMPARE(m_console->tipoConex(), before);

    showWindow();
    type(after);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QCOMPARE(m_console->lbTipoConex()->text(), after);

    QCOMPARE(m_console->rowCount(), 2);
    auto icon = [this](const QString& nome) { return m_console->rowIcon(m_console->rowNamed(nome)); };
    const QString rowA = QStringLiteral("SALA-A");
    const QString rowB = QStringLiteral("SALA-B");
    QCOMPARE(icon(rowA), int(TfrmInicial::kIconNoAgent));
    QCOMPARE(icon(rowB), int(TfrmInicial::kIconNoAgent));

    LoopbackClient agent(QStringLiteral("127.0.0.2"));
    QVERIFY(agent.connectTo(m_console->serverSocket()->serverPort()));
    const QString matched = after == QLatin1String("HOST") ? rowB : rowA;
    const QString other = after == QLatin1String("HOST") ? rowA : rowB;
    QTRY_COMPARE_WITH_TIMEOUT(icon(matched), int(TfrmInicial::kIconConnected), 10000);
    QCOMPARE(icon(other), int(TfrmInicial::kIconNoAgent));
    const QString logged = m_console->memoLog()->toPlainText();
    QVERIFY2(logged.contains(after == QLatin1String("HOST") ? QStringLiteral(" - (HOST) - ESTACAO-B")
                                                            : QStringLiteral(" - (IP) - 127.0.0.2")),
        qPrintable(logged));
}

void TstTfrmConfiguracoes::wakeSettingsShownAndSaved()
{
    WakeSettings::Values stored;
    stored.repeats = 3;
    stored.port = 9;
    stored.prefixLength = 16;
    stored.waitSeconds = 240;
    m_console->stationRegister()->setWakeSettings(stored);
    showWindow();
    QCOMPARE(m_window->edEsperaWol()->value(), 240);
    QCOMPARE(m_window->edEsperaWol()->minimum(), WakeSettings::kMinWaitSeconds);
    QCOMPARE(m_window->edEsperaWol()->maximum(), WakeSettings::kMaxWaitSeconds);
    QCOMPARE(m_window->edRepeticoes()->value(), 3);
    QCOMPARE(m_window->edPortaWol()->value(), 9);
    QCOMPARE(m_window->edPrefixo()->value(), 16);
    // The ranges are the settings' own: nothing out of them can be typed in.
    QCOMPARE(m_window->edRepeticoes()->maximum(), 5);
    QCOMPARE(m_window->edPrefixo()->minimum(), 8);

    m_window->edRepeticoes()->setValue(5);
    m_window->edPortaWol()->setValue(2050);
    m_window->edEsperaWol()->setValue(90);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    const WakeSettings::Values saved = m_console->stationRegister()->wakeSettings();
    QCOMPARE(saved.waitSeconds, 90);
    QCOMPARE(saved.repeats, 5);
    QCOMPARE(saved.port, 2050);
    QCOMPARE(saved.prefixLength, 16);
}

void TstTfrmConfiguracoes::tlsPortShownAndSaved()
{
    // A database without the column shows the default, and a save that leaves it alone adds none.
    showWindow();
    auto* label = m_window->findChild<QLabel*>(QStringLiteral("lbPortaTls"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Porta TLS dos agentes:"));
    QCOMPARE(m_window->edPortaTls()->objectName(), QStringLiteral("edPortaTls"));
    QCOMPARE(m_window->edPortaTls()->value(), 201);
    QCOMPARE(m_window->edPortaTls()->minimum(), 1);
    QCOMPARE(m_window->edPortaTls()->maximum(), 65535);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QSqlQuery columns(Database::connection());
    QVERIFY(
        columns.exec(QStringLiteral("select name from pragma_table_info('config') where name = 'PORTATLS'")));
    QVERIFY(!columns.next());

    m_console->stationRegister()->setAgentTlsPort(8201);
    m_window->close();
    showWindow();
    QCOMPARE(m_window->edPortaTls()->value(), 8201);

    m_window->edPortaTls()->setValue(9201);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QCOMPARE(m_console->stationRegister()->agentTlsPort(), quint16(9201));
}

void TstTfrmConfiguracoes::auditAgentsShownAndSaved()
{
    // On by default, and a save that leaves it alone adds no column.
    showWindow();
    QCOMPARE(m_window->chkAuditaAgentes()->objectName(), QStringLiteral("chkAuditaAgentes"));
    QVERIFY(m_window->chkAuditaAgentes()->isChecked());
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QSqlQuery columns(Database::connection());
    QVERIFY(columns.exec(
        QStringLiteral("select name from pragma_table_info('config') where name = 'AUDITAAGENTES'")));
    QVERIFY(!columns.next());

    m_window->chkAuditaAgentes()->setChecked(false);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QCOMPARE(m_console->stationRegister()->auditSettings().agentConnections, false);
    m_window->close();
    showWindow();
    QVERIFY(!m_window->chkAuditaAgentes()->isChecked());
}

void TstTfrmConfiguracoes::probeIntervalShownAndSaved()
{
    // A database without the column shows the default, and a save that leaves it alone adds none.
    showWindow();
    auto* label = m_window->findChild<QLabel*>(QStringLiteral("lbSondagem"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Sondagem a cada (s):"));
    QCOMPARE(m_window->edSondagem()->value(), 60);
    QCOMPARE(m_window->edSondagem()->minimum(), 0);
    QCOMPARE(m_window->edSondagem()->maximum(), 3600);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QSqlQuery columns(Database::connection());
    QVERIFY(
        columns.exec(QStringLiteral("select name from pragma_table_info('config') where name = 'SONDAGEM'")));
    QVERIFY(!columns.next());

    m_console->stationRegister()->setPresenceInterval(15);
    m_window->close();
    showWindow();
    QCOMPARE(m_window->edSondagem()->value(), 15);

    // 0 turns probing off, and is stored as such (not read back as the default).
    m_window->edSondagem()->setValue(0);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("spdSalvar");
    QCOMPARE(m_console->stationRegister()->presenceInterval(), 0);
}

QTEST_MAIN(TstTfrmConfiguracoes)
#include "tst_tfrmconfiguracoes.moc"
