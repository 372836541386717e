// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-splash: what the splash picture costs in memory. Each case starts the real start-up
// sequence (guard, splash, console, register and settings windows) in a fresh child process over a database
// holding that picture, and reads the child's peak (VmHWM) at start and its resident size (VmRSS) once the
// splash period is over, against a child over the same database without a picture.

#include "ProcessMemory.h"
#include "app/SingleInstanceGuard.h"
#include "app/StartUp.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "support/PictureSamples.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QCommandLineParser>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <functional>

namespace {

constexpr int kSplashPeriodMs = 300;
// After the splash has ended: deferred deletions and the paint that follows have happened.
constexpr int kSettleMs = 300;
constexpr double kPeakGoalMb = 100;
constexpr double kAfterGoalMb = 10;

struct Case
{
    QString name;
    QString tipoImage;
    std::function<QByteArray()> make;
};

struct Measured
{
    bool ok = false;
    double peakMb = 0;
    double afterMb = 0;
    int boxes = 0;
    QString error;
};

// Child: the start-up sequence over the folder's database; prints "peak_kb after_kb boxes".
int runChild(const QString& folder)
{
    MessageBox::setTestMode(true, MessageBox::Answer::Ok);
    StartUpOptions options;
    options.console.databaseFolder = folder;
    options.console.agentPort = 0;
    options.console.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.splashPeriodMs = kSplashPeriodMs;
    options.guardName = SingleInstanceGuard::nameFor(
        QStringLiteral("Kelvarinbenchsplash") + QUuid::createUuid().toString(QUuid::Id128));
    StartUp startUp(options);
    if (!startUp.run())
        return 3;
    QObject::connect(startUp.splash(), &TfrmSplash::splashEnded, [] {
        QTimer::singleShot(kSettleMs, [] {
            std::printf("%ld %ld %lld\n", ProcessMemory::peakKb(), ProcessMemory::currentKb(),
                static_cast<long long>(MessageBox::shown().size()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(4); });
    return QCoreApplication::exec();
}

QString makeDatabase(
    const QString& root, const QString& name, const QByteArray& bytes, const QString& tipoImage)
{
    const QString folder = root + QLatin1Char('/') + name + QStringLiteral("/Banco/");
    Database::create(folder);
    Database::open(folder);
    if (!bytes.isEmpty())
        StationStore().saveSplashPicture(bytes, tipoImage);
    Database::close();
    return folder;
}

Measured measure(const QString& program, const QString& folder)
{
    Measured result;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, { QStringLiteral("--child"), folder });
    if (!child.waitForFinished(90000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        result.error = QStringLiteral("child ended with %1").arg(child.exitCode());
        return result;
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3) {
        result.error = QStringLiteral("child printed no figures");
        return result;
    }
    result.peakMb = fields.at(0).toDouble() / 1024;
    result.afterMb = fields.at(1).toDouble() / 1024;
    result.boxes = fields.at(2).toInt();
    result.ok = result.peakMb > 0 && result.afterMb > 0;
    return result;
}

QString mb(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        KelvarinApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]));
    }

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Memory of the splash picture at start and after it."));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("Only the 8192 x 8192 header case (CI)."));
    const QCommandLineOption markdown(
        QStringLiteral("markdown"), QStringLiteral("Also write the table to FILE."), QStringLiteral("FILE"));
    parser.addOptions({ quick, markdown });
    parser.process(app);

    QList<Case> cases;
    cases.append({ QStringLiteral("8192 × 8192 JPEG, header only (%1 bytes)"), QStringLiteral("jpg"),
        [] { return PictureSamples::jpegClaiming(8192, 8192); } });
    if (!parser.isSet(quick)) {
        cases.append({ QStringLiteral("8192 × 8192 JPEG (%1 bytes)"), QStringLiteral("jpg"),
            [] { return PictureSamples::encoded(PictureSamples::halves(8192, 8192), "JPG"); } });
        cases.append({ QStringLiteral("6000 × 4000 JPEG (%1 bytes)"), QStringLiteral("jpg"),
            [] { return PictureSamples::encoded(PictureSamples::halves(6000, 4000), "JPG"); } });
        cases.append({ QStringLiteral("4096 × 4096 progressive JPEG (%1 bytes)"), QStringLiteral("jpg"),
            [] { return PictureSamples::encoded(PictureSamples::halves(4096, 4096), "JPG", true); } });
        cases.append({ QStringLiteral("1024 × 768 JPEG (%1 bytes)"), QStringLiteral("jpg"),
            [] { return PictureSamples::encoded(PictureSamples::halves(1024, 768), "JPG"); } });
        cases.append({ QStringLiteral("1600 × 1200 BMP (%1 bytes)"), QStringLiteral("bmp"),
            [] { return PictureSamples::encoded(PictureSamples::halves(1600, 1200), "BMP"); } });
    }

    QTemporaryDir root;
    const QString program = QCoreApplication::applicationFilePath();
    const Measured baseline = measure(program, makeDatabase(root.path(), QStringLiteral("none"), {}, {}));
    if (!baseline.ok) {
        std::fprintf(stderr, "kelvarin-bench-splash: the start without a picture failed: %s\n",
            qPrintable(baseline.error));
        return 1;
    }

    QStringList lines;
    lines << QStringLiteral(
        "| Splash picture | Peak at start (VmHWM) | Peak ÷ no picture | After the splash (VmRSS) "
        "| After − no picture | Goals (peak < %1 MB, after within %2 MB) |")
                 .arg(kPeakGoalMb)
                 .arg(kAfterGoalMb)
          << QStringLiteral("|---|---:|---:|---:|---:|---|")
          << QStringLiteral("| none (baseline) | %1 | 1.00× | %2 | 0 MB | |")
                 .arg(mb(baseline.peakMb), mb(baseline.afterMb));
    bool failed = false;
    int index = 0;
    for (const Case& item : cases) {
        const QByteArray bytes = item.make();
        const QString name = item.name.arg(bytes.size());
        const Measured m
            = measure(program, makeDatabase(root.path(), QString::number(++index), bytes, item.tipoImage));
        if (!m.ok || m.boxes != 0) {
            failed = true;
            lines << QStringLiteral("| %1 | FAILED: %2 | | | | |")
                         .arg(name, m.ok ? QStringLiteral("%1 error boxes").arg(m.boxes) : m.error);
            continue;
        }
        const bool met = m.peakMb < kPeakGoalMb && m.afterMb - baseline.afterMb <= kAfterGoalMb;
        lines << QStringLiteral("| %1 | %2 | %3× | %4 | %5 MB | %6 |")
                     .arg(name, mb(m.peakMb), QString::number(m.peakMb / baseline.peakMb, 'f', 2),
                         mb(m.afterMb), QString::number(m.afterMb - baseline.afterMb, 'f', 1),
                         met ? QStringLiteral("met") : QStringLiteral("not met"));
    }
    const QString table = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(qPrintable(table), stdout);
    if (parser.isSet(markdown)) {
        QFile out(parser.value(markdown));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Text) || out.write(table.toUtf8()) < 0) {
            std::fprintf(
                stderr, "kelvarin-bench-splash: cannot write %s\n", qPrintable(parser.value(markdown)));
            return 1;
        }
    }
    return failed ? 1 : 0;
}
