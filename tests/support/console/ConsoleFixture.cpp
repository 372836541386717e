#include "ConsoleFixture.h"

#include "data/Database.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <exception>

ConsoleFixture::ConsoleFixture(const QString& tipoConex)
    : m_db(std::make_unique<TempDatabase>())
{
    setUp();
    StationStore().saveTipoConex(tipoConex);
    options.databaseFolder = m_db->folder();
}

ConsoleFixture::ConsoleFixture(OnFolder, const QString& folder)
{
    setUp();
    options.databaseFolder = folder;
}

std::unique_ptr<ConsoleFixture> ConsoleFixture::onFolder(const QString& folder)
{
    return std::unique_ptr<ConsoleFixture>(new ConsoleFixture(OnFolder {}, folder));
}

void ConsoleFixture::setUp()
{
    kelvarinInitResources();
    MessageBox::setTestMode(true);
    options.agentPort = 0;
    options.agentTlsPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    // Nothing of a test's wake-up ever leaves loopback.
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.resolver = &m_resolver;
}

ConsoleFixture::~ConsoleFixture()
{
    m_agents.clear();
    m_registry.reset();
    m_console.reset();
    MessageBox::setTestMode(false);
}

TfrmEstacoes& ConsoleFixture::registryWindow()
{
    if (!m_registry) {
        m_registry = std::make_unique<TfrmEstacoes>(m_console->stationRegister(), m_console.get());
        m_console->setRegistryWindow(m_registry.get());
    }
    return *m_registry;
}

void ConsoleFixture::close()
{
    m_agents.clear();
    m_registry.reset();
    m_console.reset();
    Database::close();
}

int ConsoleFixture::addStation(const QString& nome, const QString& ip, const QString& mac)
{
    Station station;
    station.nome = nome;
    station.host = nome.toLower();
    station.ip = ip;
    station.macAdress = mac;
    m_resolver.setName(ip, station.host);
    // Through the console's register when there is one, so the console hears of it.
    if (m_console)
        return m_console->stationRegister()->insertStation(station);
    return StationStore().insertStation(station);
}

QString ConsoleFixture::open()
{
    m_console = std::make_unique<TfrmInicial>(options);
    try {
        m_console->FormCreate();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

QTreeWidgetItem* ConsoleFixture::row(const QString& nome) const
{
    QTreeWidget* list = m_console->listEstacoes();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(TfrmInicial::ColNome) == nome)
            return list->topLevelItem(i);
    }
    return nullptr;
}

int ConsoleFixture::icon(const QString& nome) const
{
    const QTreeWidgetItem* item = row(nome);
    return item ? TfrmInicial::rowIconIndex(item) : -1;
}

void ConsoleFixture::focus(const QString& nome) const
{
    QTreeWidget* list = m_console->listEstacoes();
    list->clearSelection();
    if (QTreeWidgetItem* item = row(nome)) {
        list->setCurrentItem(item);
        item->setSelected(true);
    }
}

QStringList ConsoleFixture::listedRows() const
{
    QStringList rows;
    QTreeWidget* list = m_console->listEstacoes();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << QStringList { item->text(TfrmInicial::ColNome), item->text(TfrmInicial::ColHost),
            item->text(TfrmInicial::ColIp), item->text(TfrmInicial::ColMac) }
                    .join(QLatin1Char('|'));
    }
    return rows;
}

QStringList ConsoleFixture::listedNames() const
{
    QStringList names;
    QTreeWidget* list = m_console->listEstacoes();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names.append(list->topLevelItem(i)->text(TfrmInicial::ColNome));
    names.sort();
    return names;
}

QStringList ConsoleFixture::storedRows()
{
    QStringList rows;
    for (const Station& station : StationStore().activeStations())
        rows << QStringList { station.nome, station.host, station.ip, station.macAdress }.join(
            QLatin1Char('|'));
    return rows;
}

QStringList ConsoleFixture::logLines(const QString& startingWith) const
{
    QStringList lines;
    for (const QString& line : m_console->eventLog()->lines()) {
        if (line.startsWith(startingWith))
            lines << line;
    }
    return lines;
}

LoopbackClient* ConsoleFixture::connectAgent(const QString& source)
{
    auto agent = std::make_unique<LoopbackClient>(source);
    if (!agent->connectTo(m_console->serverSocket()->serverPort()))
        return nullptr;
    m_agents.push_back(std::move(agent));
    return m_agents.back().get();
}

QString ConsoleFixture::shownTexts()
{
    QStringList texts;
    for (const MessageBox::Record& record : MessageBox::shown())
        texts << record.text;
    return texts.join(QStringLiteral(" / "));
}
