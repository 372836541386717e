// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/StationRegister.h"

#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "core/StationText.h"
#include "data/AgentTlsPortSetting.h"
#include "data/Database.h"
#include "data/TrustedAgentsSetting.h"
#include "data/WriteTransaction.h"

#include <QScopedValueRollback>

StationRegister::StationRegister(QObject* parent)
    : QObject(parent)
{
}

StationRegister::StationRegister(const QSqlDatabase& db, QObject* parent)
    : QObject(parent)
    , m_ownConnection(true)
    , m_db(db)
{
}

StationStore StationRegister::store() const
{
    if (m_ownConnection)
        return StationStore(m_db);
    // Between a server's going away and its return the program's connection is gone; say that rather
    // than the driver's "not loaded".
    if (const QString text = Database::unreachableServerText(); !text.isEmpty())
        throw CoreError(text);
    return StationStore();
}

WakeSettings StationRegister::wake() const
{
    return m_ownConnection ? WakeSettings(m_db) : WakeSettings();
}

void StationRegister::setWakeSettings(const WakeSettings::Values& values)
{
    const WakeSettings settings = wake();
    settings.check(values);
    settings.setRepeats(values.repeats);
    settings.setPort(values.port);
    settings.setPrefixLength(values.prefixLength);
    settings.setWaitSeconds(values.waitSeconds);
    emit configChanged();
}

namespace {

// The register takes no name or host name that could pass for another's, whoever writes it.
void checkNames(const Station& station)
{
    const QString problem = StationText::windowProblem(station.nome, station.host);
    if (!problem.isEmpty())
        throw CoreError(problem);
}

} // namespace

int StationRegister::insertStation(const Station& station)
{
    checkNames(station);
    const int cod = store().insertStation(station);
    emit stationsChanged();
    return cod;
}

int StationRegister::insertNewStation(const Station& station)
{
    checkNames(station);
    const StationStore stations = store();
    int cod = 0;
    {
        WriteTransaction transaction(m_ownConnection ? m_db : Database::connection());
        const struct
        {
            const char* field;
            const QString& text;
        } fields[] = { { "NOME", station.nome }, { "HOST", station.host }, { "IP", station.ip },
            { "MACADRESS", station.macAdress } };
        for (const auto& entry : fields) {
            if (!entry.text.isEmpty()
                && stations.dadosExistem(
                    QStringLiteral("ESTACOES"), QString::fromLatin1(entry.field), entry.text))
                throw CoreError(
                    QString::fromLatin1(entry.field) + QStringLiteral(" existente no banco de dados"));
        }
        cod = stations.insertStation(station);
        transaction.commit();
    }
    emit stationsChanged();
    return cod;
}

void StationRegister::updateStation(int cod, const Station& station)
{
    checkNames(station);
    store().updateStation(cod, station);
    emit stationsChanged();
}

bool StationRegister::setStationWolPassword(int cod, const QString& hex)
{
    const bool found = store().setStationWolPassword(cod, hex);
    if (found)
        emit stationsChanged();
    return found;
}

void StationRegister::setDeleted(int cod, bool deleted)
{
    store().setDeleted(cod, deleted);
    emit stationsChanged();
}

bool StationRegister::updateStation(const Station& asRead, const Station& station)
{
    checkNames(station);
    if (!store().updateStationAsRead(asRead, station)) {
        takeChangeElsewhere(QStringLiteral("estacoes"));
        return false;
    }
    emit stationsChanged();
    return true;
}

bool StationRegister::setDeleted(const Station& asRead, bool deleted)
{
    if (!store().setDeletedAsRead(asRead, deleted)) {
        takeChangeElsewhere(QStringLiteral("estacoes"));
        return false;
    }
    emit stationsChanged();
    return true;
}

QString StationRegister::staleWriteText(const QString& nome)
{
    return QStringLiteral("A estação %1 foi alterada ou excluída em outro console; nada foi gravado.")
        .arg(nome);
}

int StationRegister::updateMacByName(const QString& nome, const QString& mac)
{
    const int changed = store().updateMacByName(nome, mac);
    if (changed > 0)
        emit stationsChanged();
    return changed;
}

StationRegister::MacResult StationRegister::setMac(int cod, const QString& mac)
{
    MacResult result;
    const QString normalized = MacAddress::normalized(mac);
    result.mac = normalized.isEmpty() ? mac : normalized;
    const StationStore rows = store();
    QVector<Station> every = rows.activeStations();
    every += rows.deletedStations();
    for (const Station& station : every) {
        if (station.cod == cod)
            result.station = station;
    }
    if (result.station.cod != cod || cod == 0)
        return result;
    if (!MacAddress::isUsableUnicast(mac)) {
        result.kind = MacResult::Unusable;
        return result;
    }
    for (const Station& station : every) {
        // Rows hold the address in any notation an older tool left.
        if (station.cod != cod && MacAddress::normalized(station.macAdress) == normalized) {
            result.kind = MacResult::HeldByOther;
            result.holder = station;
            return result;
        }
    }
    if (!rows.setMacByCod(cod, normalized))
        return result;
    result.kind = MacResult::Stored;
    emit macStored(cod, normalized);
    return result;
}

void StationRegister::saveTipoConex(const QString& tipoConex)
{
    store().saveTipoConex(tipoConex);
    emit configChanged();
}

void StationRegister::saveSplashPicture(const QByteArray& bytes, const QString& tipoImage)
{
    store().saveSplashPicture(bytes, tipoImage);
    emit configChanged();
}

void StationRegister::setWolPassword(const QByteArray& password)
{
    store().setWolPassword(password);
    emit configChanged();
}

bool StationRegister::onlyTrustedAgents() const
{
    return (m_ownConnection ? TrustedAgentsSetting(m_db) : TrustedAgentsSetting()).isOn();
}

void StationRegister::setOnlyTrustedAgents(bool on)
{
    (m_ownConnection ? TrustedAgentsSetting(m_db) : TrustedAgentsSetting()).setOn(on);
    emit configChanged();
}

quint16 StationRegister::agentTlsPort() const
{
    return (m_ownConnection ? AgentTlsPortSetting(m_db) : AgentTlsPortSetting()).port();
}

void StationRegister::setAgentTlsPort(int port)
{
    (m_ownConnection ? AgentTlsPortSetting(m_db) : AgentTlsPortSetting()).setPort(port);
    emit configChanged();
}

void StationRegister::takeChangeElsewhere(const QString& table)
{
    const bool stations = table == QLatin1String("estacoes");
    if (!stations && table != QLatin1String("config"))
        return;
    // Restored on the way out even when a subscriber throws.
    const QScopedValueRollback<bool> elsewhere(m_elsewhere, true);
    if (stations)
        emit stationsChanged();
    else
        emit configChanged();
}

void StationRegister::announceReopened()
{
    emit configChanged();
    emit stationsChanged();
}
