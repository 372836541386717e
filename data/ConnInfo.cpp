// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ConnInfo.h"

#include "core/CoreError.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

QString quoted(const QString& value)
{
    QString text = value;
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString decoded(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

bool isKeywordCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

} // namespace

ConnInfo ConnInfo::parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("postgresql://"))
        || trimmed.startsWith(QLatin1String("postgres://")))
        return parseAddress(trimmed);
    return parseKeywords(trimmed);
}

void ConnInfo::add(const QString& keyword, const QString& value)
{
    m_settings.append({ keyword, value });
}

QString ConnInfo::value(const QString& keyword) const
{
    QString found;
    for (const auto& setting : m_settings) {
        if (setting.first == keyword)
            found = setting.second;
    }
    return found;
}

bool ConnInfo::contains(const QString& keyword) const
{
    for (const auto& setting : m_settings) {
        if (setting.first == keyword)
            return true;
    }
    return false;
}

// keyword = value, blanks between pairs; a value in single quotes may hold blanks, and a backslash
// takes the next character as it is, inside quotes or not.
ConnInfo ConnInfo::parseKeywords(const QString& text)
{
    ConnInfo info;
    qsizetype i = 0;
    const qsizetype size = text.size();
    auto skipBlanks = [&] {
        while (i < size && text.at(i).isSpace())
            ++i;
    };
    skipBlanks();
    if (i == size)
        throw CoreError(QStringLiteral("a conexão com o PostgreSQL está vazia"));
    while (i < size) {
        const qsizetype start = i;
        while (i < size && isKeywordCharacter(text.at(i)))
            ++i;
        const QString keyword = text.mid(start, i - start);
        skipBlanks();
        if (keyword.isEmpty() || i == size || text.at(i) != QLatin1Char('='))
            throw CoreError(
                QStringLiteral("a conexão com o PostgreSQL não está no formato palavra=valor: \"%1\"")
                    .arg(text.mid(start).left(40)));
        ++i;
        skipBlanks();
        QString value;
        if (i < size && text.at(i) == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < size) {
                const QChar c = text.at(i++);
                if (c == QLatin1Char('\'')) {
                    closed = true;
                    break;
                }
                if (c == QLatin1Char('\\') && i < size)
                    value += text.at(i++);
                else
                    value += c;
            }
            if (!closed)
                throw CoreError(
                    QStringLiteral("a conexão com o PostgreSQL tem uma aspa sem par em %1").arg(keyword));
        } else {
            while (i < size && !text.at(i).isSpace()) {
                const QChar c = text.at(i++);
                if (c == QLatin1Char('\\') && i < size)
                    value += text.at(i++);
                else
                    value += c;
            }
        }
        info.add(keyword, value);
        skipBlanks();
    }
    return info;
}

// postgresql://[user[:password]@][host[:port][,host[:port]...]][/dbname][?keyword=value&...]
ConnInfo ConnInfo::parseAddress(const QString& text)
{
    ConnInfo info;
    QString rest = text.mid(text.indexOf(QStringLiteral("://")) + 3);
    QString query;
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        query = rest.mid(question + 1);
        rest.truncate(question);
    }
    QString path;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        path = rest.mid(slash + 1);
        rest.truncate(slash);
    }
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString user = rest.left(at);
        rest = rest.mid(at + 1);
        const qsizetype colon = user.indexOf(QLatin1Char(':'));
        info.add(QStringLiteral("user"), decoded(colon >= 0 ? user.left(colon) : user));
        if (colon >= 0)
            info.add(QStringLiteral("password"), decoded(user.mid(colon + 1)));
    }
    if (!rest.isEmpty()) {
        QStringList hosts;
        QStringList ports;
        bool anyPort = false;
        for (const QString& entry : rest.split(QLatin1Char(','))) {
            QString host = entry;
            QString port;
            // [::1]:5432 keeps the colons of its address inside the brackets.
            const qsizetype close = host.startsWith(QLatin1Char('[')) ? host.indexOf(QLatin1Char(']')) : -1;
            const qsizetype colon = host.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
            if (colon >= 0) {
                port = host.mid(colon + 1);
                host.truncate(colon);
                anyPort = true;
            }
            if (close >= 0)
                host = host.mid(1, close - 1);
            hosts.append(decoded(host));
            ports.append(decoded(port));
        }
        info.add(QStringLiteral("host"), hosts.join(QLatin1Char(',')));
        if (anyPort)
            info.add(QStringLiteral("port"), ports.join(QLatin1Char(',')));
    }
    if (!path.isEmpty())
        info.add(QStringLiteral("dbname"), decoded(path));
    if (!query.isEmpty()) {
        for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            if (equals <= 0)
                throw CoreError(
                    QStringLiteral("a conexão com o PostgreSQL tem um parâmetro sem valor: \"%1\"")
                        .arg(pair));
            info.add(decoded(pair.left(equals)), decoded(pair.mid(equals + 1)));
        }
    }
    return info;
}

void ConnInfo::applyTo(QSqlDatabase& db) const
{
    // Qt writes host, dbname and user into libpq's text with their own quoting; every other keyword goes
    // through the connect options, where the driver turns each ';' into a blank, so those values are
    // quoted here and may not hold a ';' themselves.
    QStringList options;
    for (const auto& [keyword, value] : m_settings) {
        if (keyword == QLatin1String("host"))
            db.setHostName(value);
        else if (keyword == QLatin1String("dbname"))
            db.setDatabaseName(value);
        else if (keyword == QLatin1String("user"))
            db.setUserName(value);
        else if (value.contains(QLatin1Char(';')))
            throw CoreError(
                QStringLiteral("a conexão com o PostgreSQL não pode ter ';' no valor de %1").arg(keyword));
        else
            options.append(keyword + QLatin1Char('=') + quoted(value));
    }
    if (!contains(QStringLiteral("connect_timeout")))
        options.append(QStringLiteral("connect_timeout=%1").arg(kDefaultConnectTimeoutSeconds));
    // A server that went away without a word (its machine off, the path cut) is found out by the
    // kernel within seconds instead of the hours of its own defaults: probes on an idle connection,
    // and a limit on how long sent data may wait unacknowledged.
    for (const auto& [keyword, value] : kNetworkDefaults) {
        if (!contains(QString::fromLatin1(keyword)))
            options.append(QString::fromLatin1(keyword) + QLatin1Char('=') + QString::fromLatin1(value));
    }
    if (!contains(QStringLiteral("application_name"))
        && !contains(QStringLiteral("fallback_application_name"))
        && !QCoreApplication::applicationName().isEmpty())
        options.append(
            QStringLiteral("fallback_application_name=") + quoted(QCoreApplication::applicationName()));
    db.setConnectOptions(options.join(QLatin1Char(';')));
}
