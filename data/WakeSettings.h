// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The switch-on command's settings in the config row: datagrams per wake, their UDP port, the subnet
// size that picks a relay agent, and how long the console waits for a woken station to come up.

#include <QSqlDatabase>
#include <QString>

class WakeSettings
{
public:
    static constexpr int kMinRepeats = 1;
    static constexpr int kMaxRepeats = 5;
    static constexpr int kDefaultRepeats = 1;
    // Rounds of one wake follow each other this far apart.
    static constexpr int kRepeatIntervalMs = 100;
    static constexpr int kDefaultPort = 2050;
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 65535;
    // A station's subnet, for finding an agent on its LAN, is its address with this prefix.
    static constexpr int kMinPrefixLength = 8;
    static constexpr int kMaxPrefixLength = 30;
    static constexpr int kDefaultPrefixLength = 24;
    // After a wake the console waits this long for each station to come up, sending the wake
    // again at kResendAfterSeconds (those within the wait).
    static constexpr int kMinWaitSeconds = 10;
    static constexpr int kMaxWaitSeconds = 3600;
    static constexpr int kDefaultWaitSeconds = 180;
    static constexpr int kResendAfterSeconds[] = { 30, 90 };

    // The config columns; a database made before them has none until the first write adds them.
    static constexpr const char* kRepeatsColumn = "REPETICOESWOL";
    static constexpr const char* kPortColumn = "PORTAWOL";
    static constexpr const char* kPrefixColumn = "PREFIXOWOL";
    static constexpr const char* kWaitColumn = "ESPERAWOL";

    struct Values
    {
        int repeats = kDefaultRepeats;
        int port = kDefaultPort;
        int prefixLength = kDefaultPrefixLength;
        int waitSeconds = kDefaultWaitSeconds;
    };

    explicit WakeSettings(const QSqlDatabase& db);
    WakeSettings(); // the program's named connection

    // The first config row's values. A missing column, an empty table, an empty value or one out
    // of its range reads as the default.
    Values read() const;

    // Each adds its column when missing, then stores the value into the first config row
    // (inserting one when the table is empty). A value out of range is refused (CoreError) and
    // nothing is written.
    void setRepeats(int repeats) const;
    void setPort(int port) const;
    void setPrefixLength(int prefixLength) const;
    void setWaitSeconds(int seconds) const;
    // Refuses (CoreError) the first value out of its range; writes nothing.
    static void check(const Values& values);

    // The range a value must lie in, for messages: "1 a 5".
    static QString rangeText(int low, int high);

private:
    void store(const char* column, int value, int low, int high) const;

    mutable QSqlDatabase m_db;
};
