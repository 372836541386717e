// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/StationRegister.h"

#include "data/ConfirmSetting.h"

#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "core/StationText.h"
#include "data/AgentTlsPortSetting.h"
#include "data/Database.h"
#include "data/PresenceIntervalSetting.h"
#include "data/TrustedAgentsSetting.h"
#include "data/WriteTransaction.h"

#include <QScopedValueRollback>
#include <QStringList>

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
    const WakeSettings::Values before = settings.read();
    settings.setRepeats(values.repeats);
    settings.setPort(values.port);
    settings.setPrefixLength(values.prefixLength);
    settings.setWaitSeconds(values.waitSeconds);
    QStringList changed;
    if (before.repeats != values.repeats)
        changed
            << QStringLiteral("%1 = %2").arg(QLatin1String(WakeSettings::kRepeatsColumn)).arg(values.repeats);
    if (before.port != values.port)
        changed << QStringLiteral("%1 = %2").arg(QLatin1String(WakeSettings::kPortColumn)).arg(values.port);
    if (before.prefixLength != values.prefixLength)
        changed << QStringLiteral("%1 = %2")
                       .arg(QLatin1String(WakeSettings::kPrefixColumn))
                       .arg(values.prefixLength);
    if (before.waitSeconds != values.waitSeconds)
        changed << QStringLiteral("%1 = %2")
                       .arg(QLatin1String(WakeSettings::kWaitColumn))
                       .arg(values.waitSeconds);
    if (!changed.isEmpty())
        settingStored(changed.join(QStringLiteral("; ")));
    emit configChanged();
}

AuditSettings::Values StationRegister::auditSettings() const
{
    return (m_ownConnection ? AuditSettings(m_db) : AuditSettings()).read();
}

void StationRegister::setAuditSettings(const AuditSettings::Values& values)
{
    const AuditSettings settings = m_ownConnection ? AuditSettings(m_db) : AuditSettings();
    const AuditSettings::Values before = settings.read();
    settings.store(values);
    QStringList changed;
    if (before.retentionDays != values.retentionDays)
        changed << QStringLiteral("%1 = %2")
                       .arg(QLatin1String(AuditSettings::kDaysColumn))
                       .arg(values.retentionDays);
    if (before.agentConnections != values.agentConnections)
        changed << QStringLiteral("%1 = %2")
                       .arg(QLatin1String(AuditSettings::kAgentsColumn))
                       .arg(values.agentConnections ? 1 : 0);
    if (!changed.isEmpty())
        settingStored(changed.join(QStringLiteral("; ")));
    emit configChanged();
}

void StationRegister::stored(const char* action, const Station& station, const QString& detail)
{
    emit changeStored(QString::fromUtf8(action), station, detail);
}

void StationRegister::settingStored(const QString& detail)
{
    emit changeStored(QString::fromUtf8(kSettingChanged), Station(), detail);
}

Station StationRegister::rowOf(int cod) const
{
    const StationStore rows = store();
    QVector<Station> every = rows.activeStations();
    every += rows.deletedStations();
    for (const Station& station : every) {
        if (station.cod == cod)
            return station;
    }
    return Station();
}

QString StationRegister::differences(const Station& before, const Station& after)
{
    const struct
    {
        const char* name;
        const QString& was;
        const QString& now;
    } fields[] = {
        { "NOME", before.nome, after.nome },
        { "HOST", before.host, after.host },
        { "IP", before.ip, after.ip },
        { "MACADRESS", before.macAdress, after.macAdress },
        { "SALA", before.sala, after.sala },
    };
    QStringList changed;
    for (const auto& field : fields) {
        if (field.was != field.now)
            changed << QStringLiteral("%1: %2 → %3").arg(QLatin1String(field.name), field.was, field.now);
    }
    return changed.join(QStringLiteral("; "));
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
    Station added = station;
    added.cod = cod;
    stored(kStationAdded, added);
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
    Station added = station;
    added.cod = cod;
    stored(kStationAdded, added);
    emit stationsChanged();
    return cod;
}

void StationRegister::updateStation(int cod, const Station& station)
{
    checkNames(station);
    const Station before = rowOf(cod);
    store().updateStation(cod, station);
    Station after = station;
    after.cod = cod;
    stored(kStationChanged, after, differences(before, after));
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
    stored(deleted ? kStationDeleted : kStationRestored, rowOf(cod));
    emit stationsChanged();
}

bool StationRegister::updateStation(const Station& asRead, const Station& station)
{
    checkNames(station);
    if (!store().updateStationAsRead(asRead, station)) {
        takeChangeElsewhere(QStringLiteral("estacoes"));
        return false;
    }
    Station after = station;
    after.cod = asRead.cod;
    stored(kStationChanged, after, differences(asRead, after));
    emit stationsChanged();
    return true;
}

bool StationRegister::setDeleted(const Station& asRead, bool deleted)
{
    if (!store().setDeletedAsRead(asRead, deleted)) {
        takeChangeElsewhere(QStringLiteral("estacoes"));
        return false;
    }
    stored(deleted ? kStationDeleted : kStationRestored, asRead);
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
    if (changed > 0) {
        Station named;
        named.nome = nome;
        named.macAdress = mac;
        stored(kMacStored, named, mac);
        emit stationsChanged();
    }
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
    stored(kMacStored, result.station,
        result.station.macAdress.isEmpty()
            ? normalized
            : QStringLiteral("%1 → %2").arg(result.station.macAdress, normalized));
    emit macStored(cod, normalized);
    return result;
}

void StationRegister::saveTipoConex(const QString& tipoConex)
{
    store().saveTipoConex(tipoConex);
    settingStored(QStringLiteral("TIPOCONEX = ") + tipoConex);
    emit configChanged();
}

void StationRegister::saveSplashPicture(const QByteArray& bytes, const QString& tipoImage)
{
    store().saveSplashPicture(bytes, tipoImage);
    settingStored(QStringLiteral("imagem de abertura (%1, %2 bytes)").arg(tipoImage).arg(bytes.size()));
    emit configChanged();
}

void StationRegister::setWolPassword(const QByteArray& password)
{
    store().setWolPassword(password);
    settingStored(QStringLiteral("senha do pacote mágico"));
    emit configChanged();
}

bool StationRegister::onlyTrustedAgents() const
{
    return (m_ownConnection ? TrustedAgentsSetting(m_db) : TrustedAgentsSetting()).isOn();
}

void StationRegister::setOnlyTrustedAgents(bool on)
{
    (m_ownConnection ? TrustedAgentsSetting(m_db) : TrustedAgentsSetting()).setOn(on);
    settingStored(on ? QStringLiteral("somente agentes confiáveis: sim")
                     : QStringLiteral("somente agentes confiáveis: não"));
    emit configChanged();
}

bool StationRegister::confirmSingleCommand() const
{
    return ConfirmSetting(m_ownConnection ? m_db : Database::connection()).isOn();
}

void StationRegister::setConfirmSingleCommand(bool on)
{
    ConfirmSetting(m_ownConnection ? m_db : Database::connection()).setOn(on);
    emit configChanged();
}

quint16 StationRegister::agentTlsPort() const
{
    return (m_ownConnection ? AgentTlsPortSetting(m_db) : AgentTlsPortSetting()).port();
}

void StationRegister::setAgentTlsPort(int port)
{
    (m_ownConnection ? AgentTlsPortSetting(m_db) : AgentTlsPortSetting()).setPort(port);
    settingStored(QStringLiteral("%1 = %2").arg(QLatin1String(AgentTlsPortSetting::kColumn)).arg(port));
    emit configChanged();
}

int StationRegister::presenceInterval() const
{
    return (m_ownConnection ? PresenceIntervalSetting(m_db) : PresenceIntervalSetting()).seconds();
}

void StationRegister::setPresenceInterval(int seconds)
{
    (m_ownConnection ? PresenceIntervalSetting(m_db) : PresenceIntervalSetting()).setSeconds(seconds);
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
