// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco certificado and token, run for real on a temporary database folder.

#include "core/TokenDigest.h"
#include "data/Database.h"
#include "net/ServerIdentity.h"
#include "support/SideConnection.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstBancoIdentity : public QObject
{
    Q_OBJECT

private:
    Outcome run(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"),
            QStringList { "--banco", m_folder } + arguments);
        Outcome outcome;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;

private slots:
    void init();

    void certificadoMakesThePairOnce();
    void certificadoNeedsTheFolder();
    void mostrarNeedsACertificateAndTheRightCommand();
    void tokenIsShownOnceAndStoredAsItsDigest();
    void tokenNeedsTheDatabase();
    void helpNamesTheCommands();
};

void TstBancoIdentity::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("Banco"));
    QCOMPARE(run({ "init" }).exitCode, 0);
}

void TstBancoIdentity::certificadoMakesThePairOnce()
{
    const Outcome made = run({ "certificado" });
    QCOMPARE(made.exitCode, 0);
    const QString fingerprint = QRegularExpression(
        QStringLiteral("^SHA256:([0-9A-F]{2}:){31}[0-9A-F]{2}$"), QRegularExpression::MultilineOption)
                                    .match(made.out)
                                    .captured(0);
    QVERIFY2(!fingerprint.isEmpty(), qPrintable(made.out));

    const QString keyPath = ServerIdentity::keyPath(m_folder);
    const QString certificatePath = ServerIdentity::certificatePath(m_folder);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const QString& path : { keyPath, certificatePath }) {
        // QFileInfo adds the user's own bits to the owner's; the group's and the others' are what count.
        const QFileDevice::Permissions permissions = QFileInfo(path).permissions()
            & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QCOMPARE(permissions, ownerOnly);
    }

    // The fingerprint is the SHA-256 of the certificate the console will present.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
    QCOMPARE(certificates.size(), 1);
    const QByteArray digest = certificates.first().digest(QCryptographicHash::Sha256);
    QCOMPARE(fingerprint, QStringLiteral("SHA256:") + QString::fromLatin1(digest.toHex(':').toUpper()));
    QVERIFY(certificates.first().isSelfSigned());
    const ServerIdentity identity = ServerIdentity::load(m_folder);
    QVERIFY2(identity.isValid(), qPrintable(identity.error()));
    QCOMPARE(identity.key().algorithm(), QSsl::Ec);

    // The key itself is never shown.
    const QByteArray key = fileBytes(keyPath);
    QVERIFY(key.contains("PRIVATE KEY"));
    const QByteArray keyBody = key.split('\n').value(1);
    QVERIFY(!keyBody.isEmpty());
    QVERIFY(!(made.out + made.err).contains(QString::fromLatin1(keyBody)));
    QVERIFY(!(made.out + made.err).contains(QLatin1String("PRIVATE")));

    const Outcome shown = run({ "certificado", "--mostrar" });
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(shown.out, fingerprint + QLatin1Char('\n'));

    // A second run never replaces the pair the agents already pin.
    const QByteArray certificate = fileBytes(certificatePath);
    const Outcome again = run({ "certificado" });
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains(QStringLiteral("já existe")), qPrintable(again.err));
    QCOMPARE(fileBytes(keyPath), key);
    QCOMPARE(fileBytes(certificatePath), certificate);
}

void TstBancoIdentity::certificadoNeedsTheFolder()
{
    m_folder = m_dir->filePath(QStringLiteral("nenhuma"));
    const Outcome outcome = run({ "certificado" });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("não existe")), qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(m_folder));
}

void TstBancoIdentity::mostrarNeedsACertificateAndTheRightCommand()
{
    const Outcome none = run({ "certificado", "--mostrar" });
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains(QLatin1String(ServerIdentity::kCertificateFile)), qPrintable(none.err));
    QCOMPARE(run({ "list", "--mostrar" }).exitCode, 2);
    QCOMPARE(run({ "certificado", "extra" }).exitCode, 2);
    QCOMPARE(run({ "token", "extra" }).exitCode, 2);
}

void TstBancoIdentity::tokenIsShownOnceAndStoredAsItsDigest()
{
    const QRegularExpression line(
        QStringLiteral("^token=([0-9a-f]{64})$"), QRegularExpression::MultilineOption);
    const Outcome first = run({ "token" });
    QCOMPARE(first.exitCode, 0);
    const QByteArray token = line.match(first.out).captured(1).toLatin1();
    QVERIFY2(!token.isEmpty(), qPrintable(first.out));

    const QString database = Database::filePath(m_folder);
    {
        SideConnection side(database);
        QCOMPARE(side.scalar(QStringLiteral("select HASH from tokenagentes")).toString(),
            QString::fromLatin1(TokenDigest::of(token).toHex()));
    }
    QVERIFY(!fileBytes(database).contains(token));
    QVERIFY(!run({ "list" }).out.contains(QString::fromLatin1(token)));

    const Outcome second = run({ "token" });
    QCOMPARE(second.exitCode, 0);
    const QByteArray replacement = line.match(second.out).captured(1).toLatin1();
    QVERIFY(!replacement.isEmpty());
    QVERIFY(replacement != token);
    SideConnection side(database);
    QCOMPARE(side.rows(QStringLiteral("select HASH from tokenagentes")).size(), 1);
    QCOMPARE(side.scalar(QStringLiteral("select HASH from tokenagentes")).toString(),
        QString::fromLatin1(TokenDigest::of(replacement).toHex()));
}

void TstBancoIdentity::tokenNeedsTheDatabase()
{
    m_folder = m_dir->filePath(QStringLiteral("nenhuma"));
    const Outcome outcome = run({ "token" });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY(!outcome.out.contains(QLatin1String("token=")));
}

void TstBancoIdentity::helpNamesTheCommands()
{
    const Outcome help = run({ "--help" });
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains(QLatin1String("certificado --mostrar")));
    QVERIFY(help.out.contains(QLatin1String("  token ")));
    QVERIFY(help.out.contains(QLatin1String("  porta-tls [PORTA]   mostra ou define a porta TLS")));
}

QTEST_GUILESS_MAIN(TstBancoIdentity)
#include "tst_bancoidentity.moc"
