// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station register: every read and write of estacoes and config goes through it, and it announces each
// stored change.

#include "data/AuditSettings.h"
#include "data/StationStore.h"
#include "data/WakeSettings.h"

#include <QObject>

class StationRegister : public QObject
{
    Q_OBJECT
public:
    // db: the connection to use; a default one is the program's named connection, looked up
    // at each call, so a database opened after the register was made is found.
    explicit StationRegister(QObject* parent = nullptr);
    StationRegister(const QSqlDatabase& db, QObject* parent = nullptr);

    QVector<Station> activeStations() const { return store().activeStations(); }
    QVector<Station> deletedStations() const { return store().deletedStations(); }
    bool dadosExistem(const QString& table, const QString& field, const QString& text) const
    {
        return store().dadosExistem(table, field, text);
    }
    ConfigRow readConfig() const { return store().readConfig(); }
    QByteArray wolPassword() const { return store().wolPassword(); }
    // "Only trusted agents": the plain agent port stays closed (off unless set).
    bool onlyTrustedAgents() const;
    WakeSettings::Values wakeSettings() const { return wake().read(); }
    // Whether "Reiniciar" and "Desligar" on one station ask first, as on several (off unless set).
    bool confirmSingleCommand() const;
    // The trusted agents' TLS port (PORTATLS; the default port unless set).
    quint16 agentTlsPort() const;
    // Seconds between the probe rounds of the stations without an agent (0: no probing).
    int presenceInterval() const;

    // Writes; each emits its signal once the change is stored (never for a failed write).
    int insertStation(const Station& station);
    // Inserts only when no row, active or deleted, has the station's NOME, HOST, IP or MACADRESS
    // (letter case aside). The check and the insert hold the write lock together, so two consoles
    // inserting the same station at once store it once, and the other one gets a CoreError naming
    // the field ("NOME existente no banco de dados").
    int insertNewStation(const Station& station);
    void updateStation(int cod, const Station& station);
    void setDeleted(int cod, bool deleted);
    // The station's own magic-packet password (12 hex digits; empty: the site's); see StationStore.
    bool setStationWolPassword(int cod, const QString& hex);
    QString stationWolPassword(int cod) const { return store().stationWolPassword(cod); }
    // The operator's writes of a row read earlier (asRead, its COD included): stored only while the row
    // is still as it was read. False and nothing stored when another console or program changed or
    // deleted it meanwhile; every subscriber is then told to read again, as for any change made
    // elsewhere, and the window says staleWriteText. So a station deleted elsewhere never comes back
    // through an edit of its old row.
    bool updateStation(const Station& asRead, const Station& station);
    bool setDeleted(const Station& asRead, bool deleted);
    static QString staleWriteText(const QString& nome);
    // Returns how many rows changed; the signal comes only when some did.
    int updateMacByName(const QString& nome, const QString& mac);

    // What became of a MAC address offered for a station.
    struct MacResult
    {
        enum Kind {
            Stored,
            Unusable, // not a single card's address: all-zero, all-ones, a group address, not one at all
            HeldByOther, // another row, active or deleted, has it already
            NoStation // no row has the COD (removed meanwhile)
        };
        Kind kind = NoStation;
        Station station; // the row the address was offered for, as read before the write
        Station holder; // HeldByOther: the row that has it
        QString mac; // the address in its stored form (as given when Unusable and invalid)
    };
    // Stores a captured address into the row with that COD, only when it is a usable unicast
    // address no other row holds. Announces macStored, never stationsChanged: no key of the
    // row changed, so nothing that ties agents to stations needs to start again.
    MacResult setMac(int cod, const QString& mac);
    void saveTipoConex(const QString& tipoConex);
    void saveSplashPicture(const QByteArray& bytes, const QString& tipoImage);
    void setWolPassword(const QByteArray& password);
    void setOnlyTrustedAgents(bool on);
    void setConfirmSingleCommand(bool on);
    // CoreError and nothing stored when out of 1 to 65535.
    void setAgentTlsPort(int port);
    void setPresenceInterval(int seconds);
    // Stores the four values together (CoreError and nothing stored when one is out of range).
    void setWakeSettings(const WakeSettings::Values& values);
    AuditSettings::Values auditSettings() const;
    // Both together (CoreError and nothing stored when the days are out of range).
    void setAuditSettings(const AuditSettings::Values& values);

    // What changeStored names: one of these, the station (COD 0 for a setting) and a detail.
    static constexpr const char* kStationAdded = "Estação incluída";
    static constexpr const char* kStationChanged = "Estação alterada";
    static constexpr const char* kStationDeleted = "Estação excluída";
    static constexpr const char* kStationRestored = "Estação restaurada";
    static constexpr const char* kMacStored = "MAC cadastrado";
    static constexpr const char* kSettingChanged = "Configuração alterada";
    // "NOME: A → B; IP: 1 → 2": what differs between two versions of a row.
    static QString differences(const Station& before, const Station& after);

    // Tells every subscriber to read again, e.g. after the database was opened anew.
    void announceReopened();
    // A change another console or program stored (table "estacoes" or "config"; others are ignored):
    // raises the same signals as a change made here, so every window follows it.
    void takeChangeElsewhere(const QString& table);
    // True while those signals are being delivered: a subscriber whose own changes restart costly work
    // (the console's agent listeners) can read the rows again without it.
    bool isChangeElsewhere() const { return m_elsewhere; }

signals:
    // The rows of estacoes changed (added, changed, deleted, restored, MAC stored).
    void stationsChanged();
    // One row's MACADRESS was stored by setMac; the row keeps its COD, names and address.
    void macStored(int cod, const QString& mac);
    // The config row changed.
    void configChanged();
    // A write made through this register was stored, for the audit log: what it was, the station it
    // touched (empty for a setting) and what changed. Never for a change made elsewhere, which the
    // program that made it records. A secret (the magic packet's password) is named, never shown.
    void changeStored(const QString& action, const Station& station, const QString& detail);

private:
    StationStore store() const;
    WakeSettings wake() const;
    void stored(const char* action, const Station& station, const QString& detail = {});
    void settingStored(const QString& detail);
    // The row with that COD as stored now, active or deleted; an empty one when none.
    Station rowOf(int cod) const;

    bool m_ownConnection = false;
    bool m_elsewhere = false;
    QSqlDatabase m_db;
};
