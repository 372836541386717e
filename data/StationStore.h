// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every statement the program runs on estacoes and config, with bound parameters only.

#include "core/Station.h"
#include "data/FieldWidths.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <functional>

// The first row of config; present is false when the table is empty (every text then reads empty).
struct ConfigRow
{
    bool present = false;
    QString tipoConex;
    QByteArray fotoIni;
    QString tipoImage;
};

class StationStore
{
public:
    // Widths of the text fields; a text written through the store is cut to them.
    static constexpr int kNomeWidth = FieldWidths::kNome;
    static constexpr int kHostWidth = FieldWidths::kHost;
    static constexpr int kIpWidth = FieldWidths::kIp;
    static constexpr int kMacAdressWidth = FieldWidths::kMacAdress;
    static constexpr int kSalaWidth = FieldWidths::kSala;
    static constexpr int kTipoConexWidth = 4;
    static constexpr int kTipoImageWidth = 3;
    static constexpr int kWolPasswordSize = 6;
    // A station's own magic-packet password, as 12 hex digits; older registers lack the column
    // until the first password is stored.
    static constexpr const char* kStationWolColumn = "SENHAWOL";

    // The room as stored: blanks at its ends dropped, cut to kSalaWidth.
    static QString storedSala(const QString& sala);
    // Widths count characters (code points), so a cut never splits a character in two.
    static int textWidth(const QString& text) { return FieldWidths::textWidth(text); }
    static QString cutToWidth(const QString& text, int width) { return FieldWidths::cutToWidth(text, width); }
    // The equality of the existence check: letter case does not count (full Unicode folding).
    static bool sameText(const QString& a, const QString& b);

    explicit StationStore(const QSqlDatabase& db);
    StationStore(); // the program's named connection

    // "select * from estacoes where DEL='N';"
    QVector<Station> activeStations() const;
    // "select * from estacoes where DEL='S'"
    QVector<Station> deletedStations() const;
    // The active stations with their COD, NOME and MACADRESS alone, in COD order: what a wake of
    // them all needs. The engine hands every column over as text, so the others are not read.
    QVector<Station> activeWakeTargets() const;

    // DadosExistem: any row, active or deleted, whose field is the same as text once both
    // are taken as stored (StationKeys::key: cut, trimmed, letter case not counting, a MAC
    // in any notation). table must name estacoes and field be NOME, HOST, IP or MACADRESS
    // (any letter case); anything else is refused with CoreError, never put into SQL.
    bool dadosExistem(const QString& table, const QString& field, const QString& text) const;

    // The room column (SALA): a register made before rooms has none until the first station given a
    // room is written, which adds it (on either engine). Until then every station reads without a room,
    // and writes without one leave the table as it is, so older programs sharing the register never
    // meet a column they do not know of for nothing.
    bool hasSalaColumn() const;

    // Inserts with DEL "N"; texts as StationKeys::stored makes them, the room as storedSala; returns the
    // engine's COD.
    int insertStation(const Station& station) const;
    // Inserts them all with DEL "N" through one prepared statement (rows in blocks), inside
    // the caller's transaction; texts as insertStation stores them. A refusal throws CoreError
    // as insertStation's does.
    // stationAt(i) gives the i-th of count, so a caller's own rows need not be copied.
    void insertStations(qsizetype count, const std::function<const Station&(qsizetype)>& stationAt) const;
    // Writes the four texts, the room and DEL "N" into the row with that COD.
    void updateStation(int cod, const Station& station) const;
    // DEL "S" (deleted true) or "N".
    void setDeleted(int cod, bool deleted) const;
    // The same writes, made only while the row still holds the four texts and DEL of asRead, compared
    // in one statement with the write, so no other writer's change can fall between. False, with nothing
    // written, when another console or program changed or deleted the row since it was read. The values
    // themselves are compared, not a stamp of this program's: a register written by older consoles or
    // tools, which keep no stamp, is guarded just the same, and its tables stay as they are.
    bool updateStationAsRead(const Station& asRead, const Station& station) const;
    bool setDeletedAsRead(const Station& asRead, bool deleted) const;
    // Sets MACADRESS in every row whose NOME equals nome, deleted rows included. The value is passed whole.
    // Returns how many rows it changed, so a caller can tell a stored address from none.
    int updateMacByName(const QString& nome, const QString& mac) const;

    // Stores the station's own magic-packet password (12 hex digits, kept in upper case), or
    // clears it (empty: the site's password is used). Adds the column to an older register first.
    // Any other text is refused with CoreError. Returns whether such a row was there.
    bool setStationWolPassword(int cod, const QString& hex) const;
    // The station's own password as stored; empty when it has none or the register no column.
    QString stationWolPassword(int cod) const;
    // Whether text is a password a station may have: 12 hex digits.
    static bool isWolPasswordText(const QString& text);

    // Sets MACADRESS of the row with that COD, active or deleted; the value is passed whole.
    // Returns whether such a row was there.
    bool setMacByCod(int cod, const QString& mac) const;

    // The first row of "select * from config;". TIPOCONEX must be a column (CoreError otherwise); a table
    // without FOTOINI or TIPOIMAGE reads as one without a picture.
    ConfigRow readConfig() const;
    // Only the splash picture of the first row (tipoConex stays empty): a table without its
    // columns reads as one without a picture, and TIPOCONEX is not looked at.
    ConfigRow readSplashPicture() const;
    // Edits TIPOCONEX of the first row, or inserts a row with only TIPOCONEX when the table is empty.
    void saveTipoConex(const QString& tipoConex) const;
    // Stores the splash picture into the first row (inserting one when empty).
    void saveSplashPicture(const QByteArray& bytes, const QString& tipoImage) const;

    // The six-byte magic-packet password; six zero bytes when unset or when an older
    // database has no column for it.
    QByteArray wolPassword() const;
    // Adds the column when missing, then stores the six bytes into the first row.
    void setWolPassword(const QByteArray& password) const;

private:
    bool hasWolPasswordColumn() const;
    bool hasStationWolColumn() const;
    // Whether SALA is to be written for these stations: it is there, or one of them has a room, which
    // adds it first.
    bool salaColumnFor(qsizetype count, const std::function<const Station&(qsizetype)>& stationAt) const;

    QSqlDatabase m_db;
};
