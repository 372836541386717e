// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP API's settings in the config row: its port (PORTAAPI; none or 0 is off, the default) and whether
// the desktop console asks for an operator's token at start (TOKENCONSOLE; off, the default, acts as the
// local user). A database made before the columns has none until the first write adds them.

#include <QSqlDatabase>

class ApiSettings
{
public:
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 65535;
    static constexpr const char* kPortColumn = "PORTAAPI";
    static constexpr const char* kAskTokenColumn = "TOKENCONSOLE";

    explicit ApiSettings(const QSqlDatabase& db);
    ApiSettings(); // the program's named connection

    // The port the API listens on; 0 when it is off (a missing column, an empty value, one out of range).
    quint16 port() const;
    // Turns the API on at port (CoreError out of range, nothing written), or off with 0.
    void setPort(int port) const;
    bool askToken() const;
    void setAskToken(bool ask) const;

private:
    int value(const char* column) const;

    QSqlDatabase m_db;
};
