// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CsvImport.h"

#include "core/Ipv4Address.h"
#include "core/MacAddress.h"
#include "core/StationText.h"
#include "data/StationKeys.h"
#include "tools/SpreadsheetText.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct RawField
{
    QByteArray bytes;
    bool quoted = false;
};

struct RawRecord
{
    int line = 0;
    QVector<RawField> fields;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A line ends at LF or at CR LF; a CR on its own is just a (refused) character of a field.
qsizetype lineEndLength(const QByteArray& data, qsizetype pos)
{
    if (pos >= data.size())
        return 0;
    if (data.at(pos) == '\n')
        return 1;
    if (data.at(pos) == '\r' && pos + 1 < data.size() && data.at(pos + 1) == '\n')
        return 2;
    return 0;
}

// Reads one record from pos; line is the physical line pos is on and moves with every line end.
std::optional<CsvImport::Error> readRecord(
    const QByteArray& data, qsizetype& pos, int& line, RawRecord& record, char separator)
{
    const qsizetype n = data.size();
    record.line = line;
    record.fields.clear();
    for (;;) {
        RawField field;
        qsizetype p = pos;
        while (p < n && isBlank(data.at(p)))
            ++p;
        if (p < n && data.at(p) == '"') {
            field.quoted = true;
            const int openedOn = line;
            pos = p + 1;
            for (;;) {
                if (pos >= n)
                    return CsvImport::Error { openedOn, QStringLiteral("aspas abertas e não fechadas") };
                const char c = data.at(pos);
                if (c == '"') {
                    if (pos + 1 < n && data.at(pos + 1) == '"') {
                        field.bytes.append('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                if (c == '\n')
                    ++line;
                field.bytes.append(c);
                ++pos;
            }
            while (pos < n && isBlank(data.at(pos)))
                ++pos;
            if (pos < n && data.at(pos) != separator && lineEndLength(data, pos) == 0)
                return CsvImport::Error { line,
                    QStringLiteral("texto depois das aspas que fecham um campo") };
        } else {
            const qsizetype start = pos;
            while (pos < n && data.at(pos) != separator && lineEndLength(data, pos) == 0) {
                if (data.at(pos) == '"')
                    return CsvImport::Error { line, QStringLiteral("aspas no meio de um campo sem aspas") };
                ++pos;
            }
            field.bytes = data.mid(start, pos - start);
        }
        record.fields.append(field);

        if (pos >= n)
            return std::nullopt;
        if (data.at(pos) == separator) {
            ++pos;
            continue;
        }
        pos += lineEndLength(data, pos);
        ++line;
        return std::nullopt;
    }
}

// ";" when the header line (the first line that is not blank) holds one and no comma: what a
// spreadsheet in Portuguese saves, where the comma is the decimal mark. Otherwise ",".
char separatorOf(const QByteArray& data)
{
    qsizetype start = 0;
    while (const qsizetype end = lineEndLength(data, start))
        start += end;
    qsizetype stop = data.indexOf('\n', start);
    if (stop < 0)
        stop = data.size();
    const QByteArray header = QByteArray::fromRawData(data.constData() + start, stop - start);
    return header.contains(';') && !header.contains(',') ? ';' : ',';
}

// Windows-1252 as UTF-8: Latin-1 but for 0x80 to 0x9F, which hold the typographic characters
// (the five unassigned ones stay the control characters Latin-1 gives them, which are refused).
QByteArray utf8FromWindows1252(const QByteArray& bytes)
{
    static const char16_t high[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
        0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D,
        0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte >= 0x80 && byte < 0xA0 ? QChar(high[byte - 0x80]) : QChar(byte);
    }
    return text.toUtf8();
}

const QString kNotUtf8Advice = QStringLiteral("salve como CSV UTF-8 ou use --codificacao windows-1252");

// A field's text: unquoted fields lose the blanks around them, quoted ones are taken as written;
// then the apostrophe an export put in front of a formula-like text comes off again.
std::optional<QString> decode(const RawField& field)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(field.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return SpreadsheetText::unguarded(field.quoted ? text : text.trimmed());
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The header names the four columns, and SALA after them when the file gives rooms (a file written
// before rooms has none, and still imports). withSala says which.
std::optional<QString> checkHeader(const RawRecord& record, bool& withSala)
{
    const QString reason = QStringLiteral("o cabeçalho deve ser %1 (ou %2), com %3 no fim quando há salas")
                               .arg(CsvImport::columns().join(QLatin1Char(',')),
                                   CsvImport::columns().join(QLatin1Char(';')), CsvImport::salaColumn());
    const qsizetype plain = CsvImport::columns().size();
    if (record.fields.size() != plain && record.fields.size() != plain + 1)
        return reason;
    withSala = record.fields.size() == plain + 1;
    for (int i = 0; i < record.fields.size(); ++i) {
        const std::optional<QString> text = decode(record.fields.at(i));
        if (!text)
            return QStringLiteral("o cabeçalho não é texto UTF-8 válido: %1").arg(kNotUtf8Advice);
        const QString& expected = i < plain ? CsvImport::columns().at(i) : CsvImport::salaColumn();
        if (text->trimmed().compare(expected, Qt::CaseInsensitive) != 0)
            return reason;
    }
    return std::nullopt;
}

// The key under which a value counts as "the same" as another: as it will be stored, letter
// case not counting, a MAC address in any notation.
QString keyOf(int column, const QString& text)
{
    return StationKeys::key(column, text);
}

const QString& textOf(const Station& station, int column)
{
    return column == 0 ? station.nome
        : column == 1  ? station.host
        : column == 2  ? station.ip
                       : station.macAdress;
}

// The field of the record on that line, as the file writes it (the MAC address before it was
// brought to its stored form), for the message that names it.
QString fieldOnLine(const QByteArray& data, int line, int column, char separator)
{
    qsizetype pos = 0;
    int at = 1;
    RawRecord record;
    while (pos < data.size()) {
        if (const qsizetype end = lineEndLength(data, pos)) {
            pos += end;
            ++at;
            continue;
        }
        if (readRecord(data, pos, at, record, separator))
            break;
        if (record.line == line)
            return column < record.fields.size() ? decode(record.fields.at(column)).value_or(QString())
                                                 : QString();
    }
    return QString();
}

// The first record, by line and then by column, whose value an earlier record of the file already
// holds. Sorting hashes keeps this linear in time and small in memory however many rows there are;
// equal hashes are then compared as texts, so a hash shared by chance never counts.
std::optional<CsvImport::Error> firstRepeat(
    const QVector<CsvImport::Row>& rows, const std::function<QByteArray()>& data, char separator)
{
    const size_t seed = size_t(QRandomGenerator::global()->generate64());
    int bestRow = -1;
    int bestColumn = 0;
    int bestEarlier = 0;
    std::vector<std::pair<size_t, int>> hashes;
    hashes.reserve(size_t(rows.size()));
    for (int column = 0; column < 4; ++column) {
        hashes.clear();
        for (int i = 0; i < rows.size(); ++i)
            hashes.emplace_back(qHash(keyOf(column, textOf(rows.at(i).station, column)), seed), i);
        std::sort(hashes.begin(), hashes.end());
        for (size_t from = 0; from < hashes.size();) {
            size_t to = from + 1;
            while (to < hashes.size() && hashes[to].first == hashes[from].first)
                ++to;
            // Within a run of equal hashes, in row order: the first row equal to an earlier one.
            for (size_t later = from + 1; later < to; ++later) {
                const int index = hashes[later].second;
                if (bestRow >= 0 && index >= bestRow)
                    break;
                const QString key = keyOf(column, textOf(rows.at(index).station, column));
                for (size_t earlier = from; earlier < later; ++earlier) {
                    if (keyOf(column, textOf(rows.at(hashes[earlier].second).station, column)) == key) {
                        bestRow = index;
                        bestColumn = column;
                        bestEarlier = hashes[earlier].second;
                        break;
                    }
                }
                if (bestRow == index)
                    break;
            }
            from = to;
        }
    }
    if (bestRow < 0)
        return std::nullopt;
    const int line = rows.at(bestRow).line;
    return CsvImport::Error { line,
        QStringLiteral("%1 %2 repetido no arquivo (já está na linha %3)")
            .arg(
                CsvImport::columns().at(bestColumn), quoted(fieldOnLine(data(), line, bestColumn, separator)))
            .arg(rows.at(bestEarlier).line) };
}

} // namespace

const QString& CsvImport::salaColumn()
{
    static const QString name = QStringLiteral("SALA");
    return name;
}

const QStringList& CsvImport::columns()
{
    static const QStringList names { QStringLiteral("NOME"), QStringLiteral("HOST"), QStringLiteral("IP"),
        QStringLiteral("MACADRESS") };
    return names;
}

std::optional<CsvImport::Encoding> CsvImport::encodingNamed(const QString& name)
{
    const QString folded = name.trimmed().toLower();
    if (folded == QLatin1String("utf-8") || folded == QLatin1String("utf8"))
        return Encoding::Utf8;
    if (folded == QLatin1String("windows-1252") || folded == QLatin1String("cp1252"))
        return Encoding::Windows1252;
    return std::nullopt;
}

CsvImport::Result CsvImport::parse(const QByteArray& input, Encoding encoding)
{
    return parseOwned(input, encoding, nullptr);
}

CsvImport::Result CsvImport::parseReleasing(
    QByteArray&& input, Encoding encoding, const std::function<QByteArray()>& whole)
{
    return parseOwned(std::move(input), encoding, &whole);
}

CsvImport::Result CsvImport::parseOwned(
    QByteArray input, Encoding encoding, const std::function<QByteArray()>* whole)
{
    // Bytes read are let go in steps of this size, when the caller can give the file again.
    constexpr qsizetype kReleaseStep = 4 << 20;
    auto prepared = [encoding](QByteArray bytes) {
        QByteArray data = encoding == Encoding::Windows1252 ? utf8FromWindows1252(bytes) : std::move(bytes);
        if (data.startsWith("\xEF\xBB\xBF"))
            data.remove(0, 3);
        return data;
    };
    Result result;
    QByteArray data = prepared(std::move(input));
    input = QByteArray();
    const char separator = separatorOf(data);
    const std::function<QByteArray()> wholeData = [&]() { return whole ? prepared((*whole)()) : data; };

    // The records so far are only compared with each other at the end, so a repeat among them
    // comes before a fault of a later line.
    auto failWith = [&](int line, const QString& reason) {
        const std::optional<Error> repeat = firstRepeat(result.rows, wholeData, separator);
        result.rows.clear();
        result.error = repeat ? *repeat : Error { line, reason };
        return result;
    };

    static const int widths[] = { StationStore::kNomeWidth, StationStore::kHostWidth, StationStore::kIpWidth,
        StationStore::kMacAdressWidth };

    // Room for every record at once: growing the list step by step would, for a large file,
    // hold the old and the new copy at the same time. A record takes at least 20 bytes, so a
    // file of bare line ends reserves little.
    result.rows.reserve(qMin(data.count('\n') + 1, data.size() / 20 + 1));

    qsizetype pos = 0;
    int line = 1;
    bool headerRead = false;
    bool withSala = false;
    RawRecord record;
    while (pos < data.size()) {
        if (whole && pos >= kReleaseStep) {
            data.remove(0, pos);
            data.squeeze();
            pos = 0;
        }
        // Blank lines carry no record; they still count for the line numbers.
        if (const qsizetype end = lineEndLength(data, pos)) {
            pos += end;
            ++line;
            continue;
        }
        if (const std::optional<Error> error = readRecord(data, pos, line, record, separator))
            return failWith(error->line, error->reason);

        if (!headerRead) {
            if (const std::optional<QString> reason = checkHeader(record, withSala))
                return failWith(record.line, *reason);
            headerRead = true;
            continue;
        }

        const qsizetype fields = columns().size() + (withSala ? 1 : 0);
        if (record.fields.size() != fields)
            return failWith(record.line,
                QStringLiteral("são esperados %1 campos (%2), a linha tem %3")
                    .arg(fields)
                    .arg(columns().join(QLatin1Char(','))
                        + (withSala ? QLatin1Char(',') + salaColumn() : QString()))
                    .arg(record.fields.size()));
        // The room may be left empty: a station in no room.
        QString sala;
        if (withSala) {
            const std::optional<QString> text = decode(record.fields.at(4));
            if (!text)
                return failWith(record.line,
                    QStringLiteral("o campo %1 não é texto UTF-8 válido: %2")
                        .arg(salaColumn(), kNotUtf8Advice));
            const QString problem = StationText::problem(salaColumn(), *text, StationText::Kind::Name);
            if (!problem.isEmpty())
                return failWith(record.line, problem);
            const int width = StationStore::textWidth(text->trimmed());
            if (width > StationStore::kSalaWidth)
                return failWith(record.line,
                    QStringLiteral("o campo %1 é longo demais: %2 caracteres, o máximo é %3")
                        .arg(salaColumn())
                        .arg(width)
                        .arg(StationStore::kSalaWidth));
            sala = text->trimmed();
        }
        QString texts[4];
        for (int i = 0; i < 4; ++i) {
            const std::optional<QString> text = decode(record.fields.at(i));
            const QString& column = columns().at(i);
            if (!text)
                return failWith(record.line,
                    QStringLiteral("o campo %1 não é texto UTF-8 válido: %2").arg(column, kNotUtf8Advice));
            if (text->trimmed().isEmpty())
                return failWith(record.line, QStringLiteral("o campo %1 está vazio").arg(column));
            // Nothing invisible or look-alike; a host name keeps to a host name's characters.
            const QString problem = StationText::problem(
                column, *text, i == 1 ? StationText::Kind::HostName : StationText::Kind::Name);
            if (!problem.isEmpty())
                return failWith(record.line, problem);
            const int width = StationStore::textWidth(*text);
            if (width > widths[i])
                return failWith(record.line,
                    QStringLiteral("o campo %1 é longo demais: %2 caracteres, o máximo é %3")
                        .arg(column)
                        .arg(width)
                        .arg(widths[i]));
            texts[i] = *text;
        }
        if (!Ipv4Address::isValid(texts[2]))
            return failWith(record.line, QStringLiteral("IP inválido: %1").arg(quoted(texts[2])));
        if (!MacAddress::isValid(texts[3]))
            return failWith(record.line, QStringLiteral("MACADRESS inválido: %1").arg(quoted(texts[3])));

        Row row;
        row.line = record.line;
        // Copies of exactly their size: the decoder leaves room to spare, and a million rows of
        // short texts would carry a third more memory than they hold.
        auto exact = [](const QString& text) { return QString(text.constData(), text.size()); };
        row.station.nome = exact(texts[0]);
        row.station.host = exact(texts[1]);
        row.station.ip = exact(texts[2]);
        row.station.macAdress = MacAddress::normalized(texts[3]);
        row.station.del = QStringLiteral("N");
        if (!sala.isEmpty())
            row.station.sala = exact(sala);
        result.rows.append(row);
    }
    if (!headerRead)
        return failWith(
            1, QStringLiteral("arquivo vazio: falta o cabeçalho %1").arg(columns().join(QLatin1Char(','))));
    if (std::optional<Error> repeat = firstRepeat(result.rows, wholeData, separator)) {
        result.rows.clear();
        result.error = std::move(repeat);
    }
    return result;
}
