// SPDX-License-Identifier: GPL-3.0-or-later
// The agent's settings: INI file, command line over it, defaults and refusals.

#include "agent/AgentSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstAgentSettings : public QObject
{
    Q_OBJECT

private:
    // A config file in the test's folder with the given text; returns its path.
    QString configFile(const QByteArray& text, const QString& name = QStringLiteral("agent.conf"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        return path;
    }

    QStringList args(const QStringList& rest)
    {
        return QStringList { QStringLiteral("kelvarin-agent") } + rest;
    }

    QTemporaryDir m_dir;

private slots:
    void defaults();
    void fileValues();
    void commandLineBeatsFile_data();
    void commandLineBeatsFile();
    void refusals_data();
    void refusals();
    void helpAndVersion();
    void commandWithCommaSurvivesTheFile();
    void emptyCommandInFileDisablesIt();
    void unknownKeyIsAWarning();
};

void TstAgentSettings::defaults()
{
    AgentSettings settings;
    QCOMPARE(settings.parse(args({ "--server", "10.0.0.1", "--config", configFile("") })),
        AgentSettings::Outcome::Run);
    QCOMPARE(settings.server(), QStringLiteral("10.0.0.1"));
    QCOMPARE(settings.port(), quint16(200));
    QCOMPARE(settings.wakePort(), quint16(2050));
    QCOMPARE(settings.bindAddress(), QString());
    QCOMPARE(settings.rebootCommand(), AgentSettings::defaultRebootCommand());
    QCOMPARE(settings.poweroffCommand(), AgentSettings::defaultPoweroffCommand());
    QVERIFY(!settings.dryRun());
#ifdef Q_OS_WIN
    QCOMPARE(AgentSettings::defaultRebootCommand(), QStringLiteral("shutdown /r /t 0"));
    QCOMPARE(AgentSettings::defaultPoweroffCommand(), QStringLiteral("shutdown /s /t 0"));
#else
    QCOMPARE(AgentSettings::defaultRebootCommand(), QStringLiteral("systemctl reboot"));
    QCOMPARE(AgentSettings::defaultPoweroffCommand(), QStringLiteral("systemctl poweroff"));
    QCOMPARE(AgentSettings::defaultConfigPath(), QStringLiteral("/etc/kelvarin-agent.conf"));
#endif
}

void TstAgentSettings::fileValues()
{
    const QString path = configFile("server = servidor.local\n"
                                    "port = 2000\n"
                                    "bind = 192.168.0.7\n"
                                    "reboot_command = /usr/local/bin/restart --now\n"
                                    // Inner quotes survive the INI reader only escaped inside a quoted value.
                                    "poweroff_command = \"\\\"/opt/my tools/off\\\" -f\"\n"
                                    "dry_run = yes\n"
                                    "wake_port = 9\n");
    AgentSettings settings;
    QCOMPARE(settings.parse(args({ "--config", path })), AgentSettings::Outcome::Run);
    QCOMPARE(settings.server(), QStringLiteral("servidor.local"));
    QCOMPARE(settings.port(), quint16(2000));
    QCOMPARE(settings.bindAddress(), QStringLiteral("192.168.0.7"));
    QCOMPARE(settings.rebootCommand(), QStringLiteral("/usr/local/bin/restart --now"));
    QCOMPARE(settings.poweroffCommand(), QStringLiteral("\"/opt/my tools/off\" -f"));
    QVERIFY(settings.dryRun());
    QCOMPARE(settings.wakePort(), quint16(9));
    QCOMPARE(settings.configPath(), path);
    QVERIFY(settings.warnings().isEmpty());
}

void TstAgentSettings::commandLineBeatsFile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("server") << QStringList { "--server", "127.0.0.9" } << "server"
                            << "127.0.0.9";
    QTest::newRow("port") << QStringList { "--port", "4321" } << "port"
                          << "4321";
    QTest::newRow("bind") << QStringList { "--bind", "127.0.0.3" } << "bind"
                          << "127.0.0.3";
    QTest::newRow("reboot") << QStringList { "--reboot-command", "/bin/true a" } << "reboot"
                            << "/bin/true a";
    QTest::newRow("poweroff") << QStringList { "--poweroff-command", "/bin/false" } << "poweroff"
                              << "/bin/false";
    QTest::newRow("dry run") << QStringList { "--dry-run" } << "dryRun"
                             << "true";
    QTest::newRow("wake port") << QStringList { "--wake-port", "7" } << "wakePort"
                               << "7";
    QTest::newRow("nothing given keeps the file") << QStringList {} << "server"
                                                  << "10.1.1.1";
}

void TstAgentSettings::commandLineBeatsFile()
{
    QFETCH(QStringList, options);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const QString path = configFile("server=10.1.1.1\nport=200\nbind=10.1.1.2\n"
                                    "reboot_command=/sbin/reboot\npoweroff_command=/sbin/poweroff\n"
                                    "dry_run=false\nwake_port=2050\n");
    AgentSettings settings;
    QCOMPARE(settings.parse(args(QStringList { "--config", path } + options)), AgentSettings::Outcome::Run);
    const QHash<QString, QString> values {
        { "server", settings.server() },
        { "port", QString::number(settings.port()) },
        { "bind", settings.bindAddress() },
        { "reboot", settings.rebootCommand() },
        { "poweroff", settings.poweroffCommand() },
        { "dryRun", settings.dryRun() ? "true" : "false" },
        { "wakePort", QString::number(settings.wakePort()) },
    };
    QCOMPARE(values.value(field), expected);
}

void TstAgentSettings::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("no server") << QByteArray() << QStringList {} << "no server address";
    QTest::newRow("IPv6 server") << QByteArray() << QStringList { "--server", "::1" } << "not IPv4";
    QTest::newRow("port 0") << QByteArray() << QStringList { "--server", "h", "--port", "0" }
                            << "invalid port";
    QTest::newRow("port too big") << QByteArray() << QStringList { "--server", "h", "--port", "65536" }
                                  << "invalid port";
    QTest::newRow("port not a number")
        << QByteArray("server=h\nport=abc\n") << QStringList {} << "invalid port";
    QTest::newRow("wake port 0") << QByteArray() << QStringList { "--server", "h", "--wake-port", "0" }
                                 << "invalid wake port '0'";
    QTest::newRow("wake port in the file not a number")
        << QByteArray("server=h\nwake_port=nove\n") << QStringList {} << "invalid wake port 'nove'";
    QTest::newRow("bind a name") << QByteArray() << QStringList { "--server", "h", "--bind", "host" }
                                 << "invalid bind";
    QTest::newRow("bind IPv6") << QByteArray() << QStringList { "--server", "h", "--bind", "::1" }
                               << "invalid bind";
    QTest::newRow("dry_run not a boolean")
        << QByteArray("server=h\ndry_run=maybe\n") << QStringList {} << "dry_run";
    QTest::newRow("unknown option") << QByteArray() << QStringList { "--server", "h", "--frobnicate" }
                                    << "frobnicate";
    QTest::newRow("stray argument") << QByteArray() << QStringList { "--server", "h", "extra" } << "extra";
}

void TstAgentSettings::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, messagePart);
    AgentSettings settings;
    QCOMPARE(settings.parse(args(QStringList { "--config", configFile(file) } + options)),
        AgentSettings::Outcome::Error);
    QVERIFY2(settings.message().contains(messagePart), qPrintable(settings.message()));
}

void TstAgentSettings::helpAndVersion()
{
    AgentSettings settings;
    QCOMPARE(settings.parse(args({ "--help" })), AgentSettings::Outcome::Help);
    for (const char* option :
        { "--server", "--port", "--bind", "--reboot-command", "--poweroff-command", "--dry-run", "--config" })
        QVERIFY2(settings.message().contains(QLatin1String(option)), option);
    QCOMPARE(settings.parse(args({ "--version" })), AgentSettings::Outcome::Version);

    // A named config file that is not there is an error, not silently the defaults.
    QCOMPARE(settings.parse(args({ "--server", "h", "--config", m_dir.filePath("missing.conf") })),
        AgentSettings::Outcome::Error);
    QVERIFY(settings.message().contains(QStringLiteral("does not exist")));
}

void TstAgentSettings::commandWithCommaSurvivesTheFile()
{
    AgentSettings settings;
    QCOMPARE(settings.parse(args({ "--config", configFile("server=h\nreboot_command=\"/bin/echo a,b\"\n") })),
        AgentSettings::Outcome::Run);
    QCOMPARE(settings.rebootCommand(), QStringLiteral("/bin/echo a,b"));
}

void TstAgentSettings::emptyCommandInFileDisablesIt()
{
    AgentSettings settings;
    QCOMPARE(settings.parse(args({ "--config", configFile("server=h\npoweroff_command=\n") })),
        AgentSettings::Outcome::Run);
    QCOMPARE(settings.poweroffCommand(), QString());
    QCOMPARE(settings.rebootCommand(), AgentSettings::defaultRebootCommand());
}

void TstAgentSettings::unknownKeyIsAWarning()
{
    AgentSettings settings;
    QCOMPARE(settings.parse(args({ "--config", configFile("server=h\nsevrer=x\n") })),
        AgentSettings::Outcome::Run);
    QCOMPARE(settings.warnings().size(), 1);
    QVERIFY(settings.warnings().first().contains(QStringLiteral("sevrer")));
}

QTEST_GUILESS_MAIN(TstAgentSettings)
#include "tst_agentsettings.moc"
