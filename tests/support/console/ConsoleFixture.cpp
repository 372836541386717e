// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleFixture.h"

#include "data/Database.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeView>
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
    // The window's tests of a capture that gets no reply watch its end come after a short wait.
    options.macReplyTimeoutMs = kMacReplyTimeoutMs;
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

int ConsoleFixture::addStation(
    const QString& nome, const QString& ip, const QString& mac, const QString& sala)
{
    Station station;
    station.sala = sala;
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

QStringList ConsoleFixture::shownNames() const
{
    QStringList names;
    for (int r = 0; r < m_console->rowCount(); ++r)
        names.append(m_console->rowText(r, TfrmInicial::ColNome));
    return names;
}

QString ConsoleFixture::countsShown() const
{
    // The counts follow at the end of the turn.
    QCoreApplication::processEvents();
    auto* label = m_console->findChild<QLabel*>(QStringLiteral("lbContagem"));
    return label ? label->text() : QString();
}

TfrmInicial& ConsoleFixture::make()
{
    if (!m_console)
        m_console = std::make_unique<TfrmInicial>(options);
    return *m_console;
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

int ConsoleFixture::rowCount() const
{
    return m_console->rowCount();
}

int ConsoleFixture::row(const QString& nome) const
{
    return m_console->rowNamed(nome);
}

QString ConsoleFixture::text(const QString& nome, int column) const
{
    const int at = row(nome);
    return at < 0 ? QString() : m_console->rowText(at, TfrmInicial::Column(column));
}

int ConsoleFixture::icon(const QString& nome) const
{
    return m_console->rowIcon(row(nome));
}

void ConsoleFixture::focus(const QString& nome) const
{
    m_console->listEstacoes()->clearSelection();
    const int at = row(nome);
    if (at >= 0) {
        m_console->setFocusedRow(at);
        m_console->highlightRow(at);
    }
}

void ConsoleFixture::highlight(const QString& nome) const
{
    const int at = row(nome);
    if (at >= 0)
        m_console->highlightRow(at);
}

bool ConsoleFixture::isHighlighted(const QString& nome) const
{
    return m_console->isRowHighlighted(row(nome));
}

QString ConsoleFixture::focusedName() const
{
    const int at = m_console->focusedRow();
    return at < 0 ? QString() : m_console->rowText(at, TfrmInicial::ColNome);
}

QStringList ConsoleFixture::listedRows() const
{
    QStringList rows;
    for (int i = 0; i < m_console->rowCount(); ++i) {
        rows << QStringList { m_console->rowText(i, TfrmInicial::ColNome),
            m_console->rowText(i, TfrmInicial::ColHost), m_console->rowText(i, TfrmInicial::ColIp),
            m_console->rowText(i, TfrmInicial::ColMac) }
                    .join(QLatin1Char('|'));
    }
    return rows;
}

QStringList ConsoleFixture::listedNames() const
{
    QStringList names;
    for (int i = 0; i < m_console->rowCount(); ++i)
        names.append(m_console->rowText(i, TfrmInicial::ColNome));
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
