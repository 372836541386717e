// SPDX-License-Identifier: GPL-3.0-or-later
// The agent sources both agents compile: what the Windows agent relies on is checked here, on Linux, against
// the console's own Qt code where the two must agree byte for byte.

#include "agent/common/AgentConfig.h"
#include "agent/common/AgentWords.h"
#include "agent/common/CommandRecognizer.h"
#include "agent/common/HexText.h"
#include "agent/common/IniFile.h"
#include "agent/common/LogText.h"
#include "agent/common/PinnedFingerprint.h"
#include "agent/common/PowerCommandGate.h"
#include "agent/common/Sha256.h"
#include "agent/common/TokenHello.h"
#include "agent/common/WakePacket.h"
#include "agent/common/WakeRelayLimit.h"

#include "core/AgentHello.h"
#include "core/CertificateFingerprint.h"
#include "core/MacAddress.h"
#include "core/Protocol.h"
#include "net/MagicPacket.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

static_assert(AgentWords::kAgentPort == Protocol::kAgentPort);
static_assert(AgentWords::kAgentTlsPort == Protocol::kAgentTlsPort);
static_assert(AgentWords::kWakePort == Protocol::kWakePort);
static_assert(AgentWords::kLigarLength == Protocol::kLigarLength);

class TstAgentCommon : public QObject
{
    Q_OBJECT

private:
    // The Windows agent's defaults: no file check of the Linux kind, its own commands and path.
    static AgentConfig::PlatformDefaults windowsDefaults()
    {
        AgentConfig::PlatformDefaults defaults;
        defaults.configPath = "C:\\ProgramData\\Kelvarin\\kelvarin-agent.conf";
        defaults.rebootCommand = "";
        defaults.poweroffCommand = "";
        defaults.version = "9.9.9";
        return defaults;
    }
    std::string file(const std::string& text)
    {
        const std::string path = m_dir.filePath(QStringLiteral("c%1.conf").arg(++m_files)).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void wordsAgreeWithTheConsole();
    void sha256AgreesWithQt();
    void fingerprintTextAgreesWithTheConsole();
    void fingerprintMatchesOnlyThePinnedCertificate();
    void helloIsTheConsolesHello();
    void recognizerFindsCommandsAcrossReads();
    void iniValues_data();
    void iniValues();
    void configOnWindows();
    void configRefusals_data();
    void configRefusals();
    void configFileCheckComesFirst();
    void powerCommandsOncePerQuiet();
    void wakeRelayLimits();
    void logLinesAreCut();
    void wakePacketIsTheConsoles();
};

void TstAgentCommon::wordsAgreeWithTheConsole()
{
    QCOMPARE(QByteArray(AgentWords::kReiniciar), QByteArray(Protocol::kReiniciar));
    QCOMPARE(QByteArray(AgentWords::kDesligar), QByteArray(Protocol::kDesligar));
    QCOMPARE(QByteArray(AgentWords::kCapMac), QByteArray(Protocol::kCapMac));
    QCOMPARE(QByteArray(AgentWords::kLigar), QByteArray(Protocol::kLigar));
    QCOMPARE(QByteArray(AgentWords::kMacTag), QByteArray(Protocol::kMacTag));
    QCOMPARE(QByteArray(AgentWords::kHelloWord), QByteArray(Protocol::kHelloWord));
    QCOMPARE(QByteArray(AgentWords::kHelloVersion), QByteArray(Protocol::kHelloVersion));
}

void TstAgentCommon::sha256AgreesWithQt()
{
    // Every length around the block and padding edges, and a long one.
    QRandomGenerator random(7);
    for (int length : { 0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 70000 }) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        QCOMPARE(QByteArray::fromStdString(Sha256::of(bytes.toStdString())),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
    QCOMPARE(QByteArray::fromStdString(HexText::encode(Sha256::of("abc"))),
        QByteArray("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
}

void TstAgentCommon::fingerprintTextAgreesWithTheConsole()
{
    const QByteArray digest = QCryptographicHash::hash("certificado", QCryptographicHash::Sha256);
    const std::string text = PinnedFingerprint::toText(digest.toStdString());
    QCOMPARE(QString::fromStdString(text), CertificateFingerprint::toText(digest));
    QCOMPARE(QByteArray::fromStdString(PinnedFingerprint::parse(text)), digest);
    const std::string bare = "sha256:" + HexText::encode(digest.toStdString());
    QCOMPARE(QByteArray::fromStdString(PinnedFingerprint::parse("  " + bare + "\t")), digest);
    // Neither half-colon forms, nor a short or long digest, nor another hash's name.
    for (const std::string& wrong : { text.substr(0, text.size() - 1), text + ":00", "SHA1:" + text.substr(7),
             text.substr(0, 9) + text.substr(10), std::string("SHA256:") + std::string(64, 'G') }) {
        QVERIFY2(PinnedFingerprint::parse(wrong).empty(), wrong.c_str());
        QVERIFY(CertificateFingerprint::parse(QString::fromStdString(wrong)).isEmpty());
    }
}

void TstAgentCommon::fingerprintMatchesOnlyThePinnedCertificate()
{
    const std::string der = "\x30\x82\x01\x0a certificate bytes";
    const std::string pin = Sha256::of(der);
    QVERIFY(PinnedFingerprint::matches(der, pin));
    QVERIFY(!PinnedFingerprint::matches(der + "x", pin));
    QVERIFY(!PinnedFingerprint::matches("", Sha256::of("")));
    QVERIFY(!PinnedFingerprint::matches(der, ""));
    QVERIFY(!PinnedFingerprint::matches(der, pin.substr(0, 31)));
}

void TstAgentCommon::helloIsTheConsolesHello()
{
    const std::string token = "abcdefghijklmnop_-0123456789ABCD";
    QCOMPARE(QByteArray::fromStdString(TokenHello::compose(token)),
        AgentHello::compose(QByteArray::fromStdString(token)));
    QCOMPARE(TokenHello::compose(token), "OLA 1 " + token + "\n");
    AgentHello reader;
    QCOMPARE(reader.feed(QByteArray::fromStdString(TokenHello::compose(token))), AgentHello::State::Valid);
    QCOMPARE(reader.token().toStdString(), token);
    for (const std::string& wrong :
        { std::string(15, 'a'), std::string(129, 'a'), token + " ", token + "\n", token + "é" }) {
        QVERIFY(TokenHello::compose(wrong).empty());
        QVERIFY(!AgentHello::isWellFormedToken(QByteArray::fromStdString(wrong)));
    }
}

void TstAgentCommon::recognizerFindsCommandsAcrossReads()
{
    CommandRecognizer recognizer;
    QVERIFY(recognizer.feed("xxREINI").empty());
    QCOMPARE(recognizer.tail(), std::string("REINI"));
    std::vector<CommandRecognizer::Received> found
        = recognizer.feed("CIARDESLIGARLIGAR001A2B3C4D5E0000000000");
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].command, CommandRecognizer::Command::Reiniciar);
    QCOMPARE(found[1].command, CommandRecognizer::Command::Desligar);
    found = recognizer.feed("00CAPMAC");
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].command, CommandRecognizer::Command::Ligar);
    QCOMPARE(found[0].mac, std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6));
    QCOMPARE(found[0].password, std::string(6, '\0'));
    QCOMPARE(found[1].command, CommandRecognizer::Command::CapMac);
    QCOMPARE(recognizer.ignoredBytes(), std::int64_t(2));
    QCOMPARE(CommandRecognizer::longestCommandLength(), Protocol::kLigarLength);
}

void TstAgentCommon::iniValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<char>("separator");
    QTest::newRow("blanks cut") << QByteArray("server =  10.0.0.1  \n") << QByteArray("server")
                                << QByteArray("10.0.0.1") << '\0';
    QTest::newRow("CRLF lines") << QByteArray("[General]\r\nport=201\r\n") << QByteArray("port")
                                << QByteArray("201") << '\0';
    QTest::newRow("quoted keeps blanks and separators")
        << QByteArray("reboot_command = \"a ; b # c, d \"\n") << QByteArray("reboot_command")
        << QByteArray("a ; b # c, d ") << '\0';
    QTest::newRow("escapes inside quotes")
        << QByteArray("x=\"\\\"C:\\\\Program Files\\\\k.exe\\\" /r\"\n") << QByteArray("x")
        << QByteArray("\"C:\\Program Files\\k.exe\" /r") << '\0';
    QTest::newRow("backslashes outside quotes are plain")
        << QByteArray("x=C:\\Windows\\System32\\shutdown.exe /r\n") << QByteArray("x")
        << QByteArray("C:\\Windows\\System32\\shutdown.exe /r") << '\0';
    QTest::newRow("comma joins again")
        << QByteArray("x = a,b ,  c\n") << QByteArray("x") << QByteArray("a, b, c") << ',';
    QTest::newRow("semicolon cuts") << QByteArray("x = a ; b\n") << QByteArray("x") << QByteArray("a") << ';';
    QTest::newRow("hash cuts") << QByteArray("x = a#b\n") << QByteArray("x") << QByteArray("a") << '#';
    QTest::newRow("other section") << QByteArray("[outra]\nx=1\n") << QByteArray("outra/x") << QByteArray("1")
                                   << '\0';
    QTest::newRow("last one counts") << QByteArray("x=1\nx=2\n") << QByteArray("x") << QByteArray("2")
                                     << '\0';
    QTest::newRow("comments") << QByteArray("; x=1\n# x=3\nx=2\n") << QByteArray("x") << QByteArray("2")
                              << '\0';
}

void TstAgentCommon::iniValues()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(char, separator);
    const std::vector<IniFile::Entry> entries = IniFile::parse(text.toStdString());
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(entries[0].key), key);
    QCOMPARE(QByteArray::fromStdString(entries[0].value), value);
    QCOMPARE(entries[0].unquotedSeparator, separator);
}

void TstAgentCommon::configOnWindows()
{
    const std::string token(32, 'T');
    const std::string path = file(
        "[General]\r\nserver = 10.0.0.10\r\ntls = 1\r\nserver_fingerprint = SHA256:" + std::string(64, 'a')
        + "\r\ntoken = " + token + "\r\nreboot_command = \"\\\"C:\\\\Tools\\\\r.exe\\\" /now\"\r\n");
    AgentConfig config(windowsDefaults());
    QCOMPARE(
        config.parse({ "kelvarin-agent.exe", "--config", path, "--dry-run" }), AgentConfig::Outcome::Run);
    QCOMPARE(config.server(), std::string("10.0.0.10"));
    QCOMPARE(config.port(), (unsigned short)201);
    QVERIFY(config.tls());
    QVERIFY(config.dryRun());
    QCOMPARE(config.token(), token);
    QCOMPARE(config.serverFingerprint(), std::string(32, '\xaa'));
    QCOMPARE(config.rebootCommand(), std::string("\"C:\\Tools\\r.exe\" /now"));
    QCOMPARE(config.poweroffCommand(), std::string()); // the platform's default: the system's own call
    QVERIFY(config.summary().find(token) == std::string::npos);

    AgentConfig noFile(windowsDefaults());
    QCOMPARE(noFile.parse({ "a", "--server=127.0.0.1", "--port", "2000" }), AgentConfig::Outcome::Run);
    QCOMPARE(noFile.port(), (unsigned short)2000);
    QVERIFY(noFile.configPath().empty());
    QCOMPARE(noFile.parse({ "a", "--help" }), AgentConfig::Outcome::Help);
    for (const char* option :
        { "--server", "--port", "--bind", "--dry-run", "--config", "--tls", "--wake-port" })
        QVERIFY2(noFile.message().find(option) != std::string::npos, option);
    QVERIFY(noFile.message().find("ignored-summary") == std::string::npos);
    QCOMPARE(noFile.parse({ "a", "--version" }), AgentConfig::Outcome::Version);
    QCOMPARE(noFile.message(), std::string("kelvarin-agent 9.9.9"));
}

void TstAgentCommon::configRefusals_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("messagePart");
    const QByteArray longCommand = "reboot_command = /bin/echo " + QByteArray(4096, 'a') + "\n";
    QTest::newRow("command over 4 KiB in the file")
        << QByteArray("server=h\n") + longCommand << QStringList {} << "more than the 4096";
    QTest::newRow("command over 4 KiB given")
        << QByteArray("server=h\n") << QStringList { "--poweroff-command", QString(4097, QLatin1Char('a')) }
        << "poweroff command is 4097 bytes";
    QTest::newRow("command of 4 KiB is fine, yet bind wrong")
        << QByteArray("server=h\nreboot_command=" + QByteArray(4096, 'a') + "\n")
        << QStringList { "--bind", "1.2.3" } << "invalid bind";
    QTest::newRow("unquoted comma in a command")
        << QByteArray("server=h\nreboot_command=a,b\n") << QStringList {} << "line 2";
    QTest::newRow("missing value") << QByteArray() << QStringList { "--server" }
                                   << "Missing value after '--server'";
    QTest::newRow("flag with a value")
        << QByteArray("server=h\n") << QStringList { "--dry-run=yes" } << "Unexpected value";
    QTest::newRow("short unknown") << QByteArray("server=h\n") << QStringList { "-x" }
                                   << "Unknown option 'x'";
    QTest::newRow("bad token") << QByteArray("server=h\ntoken=short\n") << QStringList {}
                               << "not a site token";
    QTest::newRow("ipv4 of five parts")
        << QByteArray("server=h\n") << QStringList { "--bind", "1.2.3.4.5" } << "invalid bind";
    QTest::newRow("ipv4 part over 255")
        << QByteArray("server=h\n") << QStringList { "--bind", "1.2.3.256" } << "invalid bind";
}

void TstAgentCommon::configRefusals()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(QString, messagePart);
    std::vector<std::string> args { "kelvarin-agent", "--config", file(text.toStdString()) };
    for (const QString& option : options)
        args.push_back(option.toStdString());
    AgentConfig config(windowsDefaults());
    QCOMPARE(config.parse(args), AgentConfig::Outcome::Error);
    QVERIFY2(config.message().find(messagePart.toStdString()) != std::string::npos, config.message().c_str());
    // The refused command itself never goes into the message (a 10 MB one would be the log line).
    QVERIFY(config.message().size() < 1024);
}

void TstAgentCommon::configFileCheckComesFirst()
{
    AgentConfig::PlatformDefaults defaults = windowsDefaults();
    std::vector<std::string> checked;
    defaults.checkFile = [&checked](const std::string& path) {
        checked.push_back(path);
        return std::string("refused: ") + path;
    };
    const std::string path = file("server=h\ntoken=broken\n");
    AgentConfig config(defaults);
    QCOMPARE(config.parse({ "a", "--config", path }), AgentConfig::Outcome::Error);
    QCOMPARE(config.message(), "refused: " + path);
    QCOMPARE(checked, std::vector<std::string> { path });
    // No file at the default path: nothing to check, nothing refused.
    defaults.configPath = m_dir.filePath("absent.conf").toStdString();
    AgentConfig absent(defaults);
    QCOMPARE(absent.parse({ "a", "--server", "h" }), AgentConfig::Outcome::Run);
    QCOMPARE(checked.size(), std::size_t(1));
}

void TstAgentCommon::powerCommandsOncePerQuiet()
{
    PowerCommandGate gate;
    QCOMPARE(gate.admit(1000), PowerCommandGate::Verdict::Run);
    QCOMPARE(gate.admit(1000), PowerCommandGate::Verdict::IgnoredFirst);
    for (int i = 0; i < 1998; ++i)
        QCOMPARE(gate.admit(1000 + i), PowerCommandGate::Verdict::Ignored);
    QCOMPARE(gate.ignoredCount(), std::int64_t(1999));
    QCOMPARE(gate.quietLeftMs(31000), std::int64_t(30000));
    QCOMPARE(gate.admit(1000 + PowerCommandGate::kQuietMs - 1), PowerCommandGate::Verdict::Ignored);
    QCOMPARE(gate.admit(1000 + PowerCommandGate::kQuietMs), PowerCommandGate::Verdict::Run);
    QCOMPARE(gate.ignoredCount(), std::int64_t(0));
    QCOMPARE(gate.admit(1000 + PowerCommandGate::kQuietMs + 5), PowerCommandGate::Verdict::IgnoredFirst);
}

void TstAgentCommon::wakeRelayLimits()
{
    WakeRelayLimit limit;
    // 20,000 wakes of one MAC in one instant: one goes.
    int sent = 0;
    for (int i = 0; i < 20000; ++i)
        sent += limit.admit("AAAAAA", 0) ? 1 : 0;
    QCOMPARE(sent, 1);
    QCOMPARE(limit.takeRefused(), std::int64_t(19999));
    QCOMPARE(limit.takeRefused(), std::int64_t(0));
    QVERIFY(!limit.admit("AAAAAA", 999));
    QVERIFY(limit.admit("AAAAAA", 1000));
    // Many MACs: 20 a second in all.
    WakeRelayLimit many;
    sent = 0;
    for (int i = 0; i < 5000; ++i)
        sent += many.admit(std::to_string(i), 10) ? 1 : 0;
    QCOMPARE(sent, WakeRelayLimit::kOverallPerSecond);
    QVERIFY(!many.admit("novo", 1009));
    QVERIFY(many.admit("novo", 1010));
    QCOMPARE(many.refusedTotal(), std::int64_t(5000 - 20 + 1));
    // Its memory stays bounded, whatever the number of MACs over time.
    WakeRelayLimit spread;
    for (int i = 0; i < 100000; ++i)
        spread.admit(std::to_string(i), std::int64_t(i) * 100);
    QVERIFY(spread.admit("0", 100000LL * 100));
}

void TstAgentCommon::logLinesAreCut()
{
    QCOMPARE(LogText::line("curta\nlinha"), std::string("curta linha"));
    const std::string huge(10 * 1024 * 1024, 'x');
    const std::string cut = LogText::line("reboot " + huge);
    QVERIFY(cut.size() <= LogText::kMaxLineBytes);
    QVERIFY(cut.find("10485767 bytes") != std::string::npos);
    // Never half a character: "é" is two bytes.
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += "é";
    const std::string cutAccents = LogText::line(accents, 101);
    QVERIFY(QString::fromUtf8(cutAccents.c_str()).toUtf8().toStdString() == cutAccents);
    QVERIFY(cutAccents.size() <= 101);
}

void TstAgentCommon::wakePacketIsTheConsoles()
{
    const QByteArray mac = QByteArray::fromHex("001A2B3C4D5E");
    for (const QByteArray& password : { QByteArray(), QByteArray::fromHex("A1B2C3"),
             QByteArray::fromHex("A1B2C3D4E5F6"), QByteArray::fromHex("A1B2C3D4E5F60708") }) {
        QCOMPARE(QByteArray::fromStdString(WakePacket::build(mac.toStdString(), password.toStdString())),
            MagicPacket::build(*MacAddress::parse(QStringLiteral("001A2B3C4D5E")), password));
    }
    QVERIFY(WakePacket::build("short", "").empty());
}

QTEST_GUILESS_MAIN(TstAgentCommon)
#include "tst_agentcommon.moc"
