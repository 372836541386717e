// SPDX-License-Identifier: GPL-3.0-or-later
// The agent's TLS settings: the pin, the token from the file only, the TLS port, and the refusals.

#include "agent/AgentSettings.h"
#include "core/CertificateFingerprint.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kToken = "5f1e0c2a9b7d4e3f8a6c1b0d2e4f6a8c5f1e0c2a9b7d4e3f8a6c1b0d2e4f6a8c";
const QByteArray kFingerprint = "SHA256:39:AB:34:6F:49:C8:CB:F0:32:16:EA:6B:F7:DD:7F:E0:9F:F3:71:E2:0D:C4:04:"
                                "F6:E3:82:16:37:38:6E:F5:E2";

} // namespace

class TstAgentTlsSettings : public QObject
{
    Q_OBJECT

private:
    QString configFile(const QByteArray& text,
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
    {
        const QString path = m_dir.filePath(QStringLiteral("agent-%1.conf").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        file.close();
        file.setPermissions(permissions);
        return path;
    }

    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void trustedFromTheFile();
    void trustedFromOptions();
    void portDefaultsToTheTlsPort_data();
    void portDefaultsToTheTlsPort();
    void refusals_data();
    void refusals();
    void fileModeWithAToken_data();
    void fileModeWithAToken();
    void keysWithoutTlsAreWarnedAbout();
};

void TstAgentTlsSettings::trustedFromTheFile()
{
    AgentSettings settings;
    const QString path = configFile("server=127.0.0.1\ntls=true\nserver_fingerprint=" + kFingerprint.toLower()
        + "\ntoken=" + kToken + "\n");
    QCOMPARE(settings.parse({ "kelvarin-agent", "--config", path }), AgentSettings::Outcome::Run);
    QVERIFY(settings.tls());
    QCOMPARE(CertificateFingerprint::toText(settings.serverFingerprint()), QString::fromLatin1(kFingerprint));
    QCOMPARE(settings.token(), kToken);
    QCOMPARE(settings.port(), quint16(201));
    QVERIFY(settings.summary().contains(QString::fromLatin1(kFingerprint)));
    QVERIFY(!settings.summary().contains(QString::fromLatin1(kToken.left(16))));
    QVERIFY(settings.warnings().isEmpty());
}

void TstAgentTlsSettings::trustedFromOptions()
{
    // Only the token must come from the file: a command line shows in every process list.
    AgentSettings settings;
    const QString path = configFile("token=" + kToken + "\n");
    QCOMPARE(settings.parse({ "kelvarin-agent", "--server", "127.0.0.1", "--tls", "--server-fingerprint",
                 QString::fromLatin1(kFingerprint).remove(QLatin1Char(':')).replace(0, 6, "SHA256:"),
                 "--config", path }),
        AgentSettings::Outcome::Run);
    QVERIFY(settings.tls());
    QCOMPARE(CertificateFingerprint::toText(settings.serverFingerprint()), QString::fromLatin1(kFingerprint));
}

void TstAgentTlsSettings::portDefaultsToTheTlsPort_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("warned");
    const QByteArray trusted = "tls=true\nserver_fingerprint=" + kFingerprint + "\ntoken=" + kToken + "\n";
    QTest::newRow("tls, no port") << trusted << QStringList {} << 201 << false;
    QTest::newRow("tls, port in the file") << trusted + "port=4201\n" << QStringList {} << 4201 << false;
    QTest::newRow("tls, port option") << trusted << QStringList { "--port", "4202" } << 4202 << false;
    QTest::newRow("tls, the plain port named") << trusted + "port=200\n" << QStringList {} << 200 << true;
    QTest::newRow("plain, no port") << QByteArray() << QStringList {} << 200 << false;
}

void TstAgentTlsSettings::portDefaultsToTheTlsPort()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(int, port);
    QFETCH(bool, warned);
    AgentSettings settings;
    QCOMPARE(
        settings.parse(QStringList { "kelvarin-agent", "--server", "127.0.0.1", "--config", configFile(file) }
            + options),
        AgentSettings::Outcome::Run);
    QCOMPARE(int(settings.port()), port);
    QCOMPARE(settings.warnings().join(QLatin1Char('\n')).contains(QLatin1String("plain port")), warned);
}

void TstAgentTlsSettings::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    const QByteArray pin = "server_fingerprint=" + kFingerprint + "\n";
    const QByteArray token = "token=" + kToken + "\n";
    QTest::newRow("tls without a pin") << "tls=true\n" + token << QStringList {} << "fingerprint";
    QTest::newRow("tls option without a pin") << token << QStringList { "--tls" } << "fingerprint";
    QTest::newRow("tls without a token") << "tls=true\n" + pin << QStringList {} << "token=";
    QTest::newRow("tls not a truth value") << "tls=maybe\n" + pin + token << QStringList {} << "tls must be";
    QTest::newRow("pin cut short") << "tls=true\n" + pin.left(60) + "\n" + token << QStringList {}
                                   << "invalid server fingerprint";
    QTest::newRow("pin of another hash") << "tls=true\nserver_fingerprint=SHA1:" + QByteArray(40, 'A') + "\n"
            + token << QStringList {} << "invalid server fingerprint";
    QTest::newRow("pin option malformed")
        << "tls=true\n" + token << QStringList { "--server-fingerprint", "xyz" }
        << "invalid server fingerprint";
    QTest::newRow("token too short") << "tls=true\n" + pin + "token=abc\n"
                                     << QStringList {} << "not a site token";
    QTest::newRow("token with a blank")
        << "tls=true\n" + pin + "token=" + kToken.left(20) + " " + kToken.mid(21) + "\n"
        << QStringList {} << "not a site token";
}

void TstAgentTlsSettings::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    AgentSettings settings;
    QCOMPARE(
        settings.parse(QStringList { "kelvarin-agent", "--server", "127.0.0.1", "--config", configFile(file) }
            + options),
        AgentSettings::Outcome::Error);
    QVERIFY2(settings.message().contains(message), qPrintable(settings.message()));
    QVERIFY(!settings.message().contains(QString::fromLatin1(kToken.left(16))));
    QVERIFY(settings.token().isEmpty() || settings.message().contains(QLatin1String("fingerprint")));
}

void TstAgentTlsSettings::fileModeWithAToken_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<bool>("refused");
    const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("0600") << owner << true << false;
    QTest::newRow("0400") << int(QFileDevice::ReadOwner) << true << false;
    QTest::newRow("0640") << (owner | int(QFileDevice::ReadGroup)) << true << true;
    QTest::newRow("0604") << (owner | int(QFileDevice::ReadOther)) << true << true;
    QTest::newRow("0620") << (owner | int(QFileDevice::WriteGroup)) << true << true;
    QTest::newRow("0602") << (owner | int(QFileDevice::WriteOther)) << true << true;
    QTest::newRow("0644 without a token")
        << (owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther)) << false << false;
}

void TstAgentTlsSettings::fileModeWithAToken()
{
#ifdef Q_OS_WIN
    QSKIP("file modes are a Unix matter");
#endif
    QFETCH(int, permissions);
    QFETCH(bool, withToken);
    QFETCH(bool, refused);
    const QByteArray text = "server=127.0.0.1\n" + (withToken ? "token=" + kToken + "\n" : QByteArray());
    const QString path = configFile(text, QFileDevice::Permissions(permissions));
    AgentSettings settings;
    const AgentSettings::Outcome outcome = settings.parse({ "kelvarin-agent", "--config", path });
    QCOMPARE(outcome, refused ? AgentSettings::Outcome::Error : AgentSettings::Outcome::Run);
    if (refused) {
        QVERIFY2(
            settings.message().contains(QStringLiteral("chmod 600 ") + path), qPrintable(settings.message()));
        QVERIFY(settings.token().isEmpty());
    }
}

void TstAgentTlsSettings::keysWithoutTlsAreWarnedAbout()
{
    AgentSettings settings;
    const QString path
        = configFile("server=127.0.0.1\nserver_fingerprint=" + kFingerprint + "\ntoken=" + kToken + "\n");
    QCOMPARE(settings.parse({ "kelvarin-agent", "--config", path }), AgentSettings::Outcome::Run);
    QVERIFY(!settings.tls());
    QCOMPARE(settings.port(), quint16(200));
    QVERIFY(settings.warnings().join(QLatin1Char('\n')).contains(QLatin1String("ignored without tls=true")));
}

QTEST_GUILESS_MAIN(TstAgentTlsSettings)
#include "tst_agenttlssettings.moc"
