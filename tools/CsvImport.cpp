#include "tools/CsvImport.h"

#include "core/Ipv4Address.h"
#include "core/MacAddress.h"
#include "core/StationText.h"
#include "tools/SpreadsheetText.h"

#include <QHash>
#include <QStringDecoder>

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
    const QByteArray& data, qsizetype& pos, int& line, RawRecord& record)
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
            if (pos < n && data.at(pos) != ',' && lineEndLength(data, pos) == 0)
                return CsvImport::Error { line,
                    QStringLiteral("texto depois das aspas que fecham um campo") };
        } else {
            const qsizetype start = pos;
            while (pos < n && data.at(pos) != ',' && lineEndLength(data, pos) == 0) {
                if (data.at(pos) == '"')
                    return CsvImport::Error { line, QStringLiteral("aspas no meio de um campo sem aspas") };
                ++pos;
            }
            field.bytes = data.mid(start, pos - start);
        }
        record.fields.append(field);

        if (pos >= n)
            return std::nullopt;
        if (data.at(pos) == ',') {
            ++pos;
            continue;
        }
        pos += lineEndLength(data, pos);
        ++line;
        return std::nullopt;
    }
}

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

std::optional<QString> checkHeader(const RawRecord& record)
{
    const QString expected = CsvImport::columns().join(QLatin1Char(','));
    const QString reason = QStringLiteral("o cabeçalho deve ser %1").arg(expected);
    if (record.fields.size() != CsvImport::columns().size())
        return reason;
    for (int i = 0; i < record.fields.size(); ++i) {
        const std::optional<QString> text = decode(record.fields.at(i));
        if (!text || text->trimmed().compare(CsvImport::columns().at(i), Qt::CaseInsensitive) != 0)
            return reason;
    }
    return std::nullopt;
}

// The key under which a value counts as "the same" as another: the existence check's
// equality for the texts, the stored form for the MAC address.
QString keyOf(int column, const QString& text)
{
    return column == 3 ? MacAddress::normalized(text) : text.toCaseFolded();
}

} // namespace

const QStringList& CsvImport::columns()
{
    static const QStringList names { QStringLiteral("NOME"), QStringLiteral("HOST"), QStringLiteral("IP"),
        QStringLiteral("MACADRESS") };
    return names;
}

CsvImport::Result CsvImport::parse(const QByteArray& input)
{
    Result result;
    auto failWith = [&](int line, const QString& reason) {
        result.rows.clear();
        result.error = Error { line, reason };
        return result;
    };

    QByteArray data = input;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);

    static const int widths[] = { StationStore::kNomeWidth, StationStore::kHostWidth, StationStore::kIpWidth,
        StationStore::kMacAdressWidth };
    QHash<QString, int> seen[4];

    qsizetype pos = 0;
    int line = 1;
    bool headerRead = false;
    RawRecord record;
    while (pos < data.size()) {
        // Blank lines carry no record; they still count for the line numbers.
        if (const qsizetype end = lineEndLength(data, pos)) {
            pos += end;
            ++line;
            continue;
        }
        if (const std::optional<Error> error = readRecord(data, pos, line, record))
            return failWith(error->line, error->reason);

        if (!headerRead) {
            if (const std::optional<QString> reason = checkHeader(record))
                return failWith(record.line, *reason);
            headerRead = true;
            continue;
        }

        if (record.fields.size() != columns().size())
            return failWith(record.line,
                QStringLiteral("são esperados 4 campos (%1), a linha tem %2")
                    .arg(columns().join(QLatin1Char(',')))
                    .arg(record.fields.size()));
        QString texts[4];
        for (int i = 0; i < 4; ++i) {
            const std::optional<QString> text = decode(record.fields.at(i));
            const QString& column = columns().at(i);
            if (!text)
                return failWith(
                    record.line, QStringLiteral("o campo %1 não é texto UTF-8 válido").arg(column));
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

        for (int i = 0; i < 4; ++i) {
            const QString key = keyOf(i, texts[i]);
            const auto earlier = seen[i].constFind(key);
            if (earlier != seen[i].constEnd())
                return failWith(record.line,
                    QStringLiteral("%1 %2 repetido no arquivo (já está na linha %3)")
                        .arg(columns().at(i), quoted(texts[i]))
                        .arg(earlier.value()));
        }
        for (int i = 0; i < 4; ++i)
            seen[i].insert(keyOf(i, texts[i]), record.line);

        Row row;
        row.line = record.line;
        row.station.nome = texts[0];
        row.station.host = texts[1];
        row.station.ip = texts[2];
        row.station.macAdress = MacAddress::normalized(texts[3]);
        row.station.del = QStringLiteral("N");
        result.rows.append(row);
    }
    if (!headerRead)
        return failWith(
            1, QStringLiteral("arquivo vazio: falta o cabeçalho %1").arg(columns().join(QLatin1Char(','))));
    return result;
}
