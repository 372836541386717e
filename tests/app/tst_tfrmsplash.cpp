// SPDX-License-Identifier: GPL-3.0-or-later
// The splash window: its layout, the progress bar, the picture of the config row and the splash end.

#include "app/SplashProgressBar.h"
#include "app/TfrmSplash.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "resources/Resources.h"
#include "support/PictureSamples.h"
#include "support/TempDatabase.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QBuffer>
#include <QLabel>
#include <QScreen>
#include <QSqlQuery>
#include <QTimer>
#include <QWindow>
#include <QtTest>

namespace {

const QRgb kLeft = qRgb(220, 30, 30);
const QRgb kRight = qRgb(30, 30, 220);

QByteArray twoHalves(const char* format)
{
    QImage image(20, 10, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, x < image.width() / 2 ? kLeft : kRight);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class TstTfrmSplash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void windowLayout();
    void progressRepaintsAtOnce();
    void progressSegmentsKeepTheirColours();
    void pictureIsStretched_data();
    void pictureIsStretched();
    void otherTypesShowNoPicture_data();
    void otherTypesShowNoPicture();
    void largePictureIsKeptOnlyAtTheShownSize_data();
    void largePictureIsKeptOnlyAtTheShownSize();
    void emptyConfigShowsNoPictureAndNoBox();
    void unreadablePictureIsReportedOnce();
    void missingDatabaseIsReportedAndSplashShown();
    void errorBoxOpensOverTheSplashOnScreen();
    void splashEndEnablesTheMainWindow();
    void expiryBeforeStartUpFinishedWaits();
};

void TstTfrmSplash::initTestCase()
{
    kelvarinInitResources();
    MessageBox::setTestMode(true, MessageBox::Answer::Ok);
}

void TstTfrmSplash::init()
{
    MessageBox::clearShown();
}

void TstTfrmSplash::windowLayout()
{
    TempDatabase db;
    TfrmSplash splash(db.folder());
    QVERIFY(!splash.isVisible());
    QVERIFY(splash.isWindow());
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!splash.testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(splash.windowTitle(), QStringLiteral("Kelvarin"));
    QCOMPARE(splash.size(), QSize(513, 291));
    QCOMPARE(splash.imgInicial()->geometry(), QRect(0, 0, 512, 291));
    QCOMPARE(splash.Banner()->geometry(), QRect(3, -5, 507, 108));
    QCOMPARE(splash.progressBar()->geometry(), QRect(5, 261, 504, 21));
    QVERIFY(!splash.Banner()->pixmap().isNull());
    QCOMPARE(splash.progressBar()->position(), 0);
    QVERIFY(splash.TimeSplash()->isActive());
    QVERIFY(splash.TimeSplash()->isSingleShot());
    QCOMPARE(splash.TimeSplash()->interval(), 5000);

    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(splash.geometry().center().x() - desktop.center().x()) <= 1);
    QVERIFY(qAbs(splash.geometry().center().y() - desktop.center().y()) <= 1);
}

void TstTfrmSplash::progressRepaintsAtOnce()
{
    TempDatabase db;
    TfrmSplash splash(db.folder());
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QCoreApplication::processEvents();

    SplashProgressBar* bar = splash.progressBar();
    PaintCounter counter(bar);
    for (int value : { 25, 50, 75, 100 }) {
        const int before = counter.count;
        bar->setPosition(value);
        // No event processing in between: the bar has painted itself already.
        QCOMPARE(counter.count, before + 1);
        QCOMPARE(bar->position(), value);
        QCOMPARE(bar->text(), QStringLiteral("%1%").arg(value));
    }
    bar->setPosition(150);
    QCOMPARE(bar->position(), 100);
    bar->setPosition(-3);
    QCOMPARE(bar->position(), 0);
}

void TstTfrmSplash::progressSegmentsKeepTheirColours()
{
    QCOMPARE(SplashProgressBar::segmentColor(0), QColor(0, 255, 0));
    QCOMPARE(SplashProgressBar::segmentColor(SplashProgressBar::kSegments - 1), QColor(225, 255, 225));

    SplashProgressBar bar;
    bar.resize(504, 21);
    // Sample a row away from the centred percentage text.
    const int y = 4;
    bar.setPosition(100);
    const QImage full = bar.grab().toImage();
    bar.setPosition(30);
    const QImage part = bar.grab().toImage();

    // The first segment is lime and the last pale green, and the colour of a segment does
    // not depend on how far the bar has come.
    QVERIFY(near(full.pixel(8, y), qRgb(0, 255, 0), 15));
    QVERIFY(near(full.pixel(495, y), qRgb(225, 255, 225), 15));
    QCOMPARE(part.pixel(8, y), full.pixel(8, y));
    QCOMPARE(part.pixel(60, y), full.pixel(60, y));
    // Beyond 30 % nothing is filled.
    QVERIFY(!near(part.pixel(300, y), full.pixel(300, y), 5));

    // 20 segments: between them the trough shows through.
    int gaps = 0;
    bool inSegment = false;
    for (int x = 2; x < 502; ++x) {
        const bool filled = full.pixel(x, y) != full.pixel(1, 10) && qGreen(full.pixel(x, y)) == 255
            && qRed(full.pixel(x, y)) < 250;
        if (inSegment && !filled)
            ++gaps;
        inSegment = filled;
    }
    QVERIFY2(gaps >= SplashProgressBar::kSegments - 1, qPrintable(QString::number(gaps)));
}

void TstTfrmSplash::pictureIsStretched_data()
{
    QTest::addColumn<QString>("tipoImage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("jpg") << "jpg" << twoHalves("JPG");
    QTest::newRow("JPG") << "JPG" << twoHalves("JPG");
    QTest::newRow("bmp") << "bmp" << twoHalves("BMP");
    QTest::newRow("BMP") << "BMP" << twoHalves("BMP");
}

void TstTfrmSplash::pictureIsStretched()
{
    QFETCH(QString, tipoImage);
    QFETCH(QByteArray, bytes);

    TempDatabase db;
    StationStore().saveSplashPicture(bytes, tipoImage);
    TfrmSplash splash(db.folder());
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QVERIFY(MessageBox::shown().isEmpty());
    QVERIFY(!splash.imgInicial()->pixmap().isNull());
    // Stretched once, when loaded: what the splash keeps is the size it shows.
    QCOMPARE(splash.imgInicial()->pixmap().size(), QSize(512, 291));

    // The 20 x 10 picture fills the whole 512 x 291 area: its halves reach the corners
    // (kept aspect would leave bands above and below).
    const QImage shown = splash.imgInicial()->grab().toImage();
    QCOMPARE(shown.size(), QSize(512, 291));
    for (int y : { 2, 150, 288 }) {
        QVERIFY2(near(shown.pixel(3, y), kLeft), qPrintable(QStringLiteral("left at y=%1").arg(y)));
        QVERIFY2(near(shown.pixel(508, y), kRight), qPrintable(QStringLiteral("right at y=%1").arg(y)));
    }
    QVERIFY(near(shown.pixel(200, 200), kLeft));
    QVERIFY(near(shown.pixel(310, 200), kRight));
}

void TstTfrmSplash::otherTypesShowNoPicture_data()
{
    QTest::addColumn<QString>("tipoImage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Jpg") << "Jpg" << twoHalves("JPG");
    QTest::newRow("bMP") << "bMP" << twoHalves("BMP");
    QTest::newRow("png") << "png" << twoHalves("PNG");
    QTest::newRow("empty type") << "" << twoHalves("JPG");
    QTest::newRow("jpg without bytes") << "jpg" << QByteArray();
}

void TstTfrmSplash::otherTypesShowNoPicture()
{
    QFETCH(QString, tipoImage);
    QFETCH(QByteArray, bytes);

    TempDatabase db;
    StationStore().saveSplashPicture(bytes, tipoImage);
    TfrmSplash splash(db.folder());
    splash.show();
    QVERIFY(splash.isVisible());
    QVERIFY(splash.imgInicial()->pixmap().isNull());
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstTfrmSplash::largePictureIsKeptOnlyAtTheShownSize_data()
{
    QTest::addColumn<QString>("tipoImage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("8192 x 8192 header") << "jpg" << PictureSamples::jpegClaiming(8192, 8192);
    QTest::newRow("3000 x 2000 jpg") << "JPG"
                                     << PictureSamples::encoded(PictureSamples::halves(3000, 2000), "JPG");
    QTest::newRow("1600 x 1200 bmp") << "bmp"
                                     << PictureSamples::encoded(PictureSamples::halves(1600, 1200), "BMP");
}

void TstTfrmSplash::largePictureIsKeptOnlyAtTheShownSize()
{
    QFETCH(QString, tipoImage);
    QFETCH(QByteArray, bytes);

    TempDatabase db;
    StationStore().saveSplashPicture(bytes, tipoImage);
    QWidget console;
    TfrmSplash splash(db.folder(), 50);
    splash.setMainWindow(&console);
    splash.show();
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(splash.imgInicial()->pixmap().size(), QSize(512, 291));
    if (tipoImage != QLatin1String("jpg")) {
        const QImage shown = splash.imgInicial()->grab().toImage();
        QVERIFY(PictureSamples::near(shown.pixel(100, 150), PictureSamples::kLeft));
        QVERIFY(PictureSamples::near(shown.pixel(400, 150), PictureSamples::kRight));
    }

    // Once the splash is gone for good, so is its picture.
    splash.startUpFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 10000);
    QVERIFY(splash.imgInicial()->pixmap().isNull());
}

void TstTfrmSplash::emptyConfigShowsNoPictureAndNoBox()
{
    TempDatabase db;
    QSqlQuery query(Database::connection());
    QVERIFY(query.exec(QStringLiteral("delete from config")));
    QVERIFY(!StationStore().readConfig().present);

    TfrmSplash splash(db.folder());
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QVERIFY(splash.imgInicial()->pixmap().isNull());
    QVERIFY(MessageBox::shown().isEmpty());
    // The banner and the bar are there over the empty picture area.
    QVERIFY(!splash.Banner()->pixmap().isNull());
    QVERIFY(splash.progressBar()->isVisible());
    QVERIFY(Database::isOpen());
}

void TstTfrmSplash::unreadablePictureIsReportedOnce()
{
    TempDatabase db;
    StationStore().saveSplashPicture(twoHalves("BMP"), QStringLiteral("jpg"));
    TfrmSplash splash(db.folder());
    splash.show();

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Record box = MessageBox::shown().first();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QCOMPARE(box.caption, AppTitle::caption());
    QVERIFY2(box.text.contains(QStringLiteral("Not a JPEG file")), qPrintable(box.text));
    QVERIFY(splash.isVisible());
    QVERIFY(splash.imgInicial()->pixmap().isNull());
    // The connection stays open: start-up goes on with it.
    QVERIFY(Database::isOpen());
}

void TstTfrmSplash::missingDatabaseIsReportedAndSplashShown()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Banco/");
    TfrmSplash splash(folder);
    splash.show();

    QCOMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Record box = MessageBox::shown().first();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QCOMPARE(box.caption, AppTitle::caption());
    QVERIFY(!box.text.isEmpty());
    QVERIFY(splash.isVisible());
    QVERIFY(splash.imgInicial()->pixmap().isNull());
    QVERIFY(!Database::isOpen());
    // Nothing was created in its place.
    QVERIFY(!QFileInfo::exists(folder));
}

void TstTfrmSplash::errorBoxOpensOverTheSplashOnScreen()
{
    // Both errors of the show step: no database, and a picture its reader refuses.
    for (const bool database : { false, true }) {
        std::unique_ptr<TempDatabase> db;
        QTemporaryDir dir;
        QString folder = dir.path() + QStringLiteral("/Banco/");
        if (database) {
            db = std::make_unique<TempDatabase>();
            StationStore().saveSplashPicture(twoHalves("BMP"), QStringLiteral("jpg"));
            folder = db->folder();
        }
        MessageBox::clearShown();
        TfrmSplash splash(folder);
        bool splashOnScreen = false;
        MessageBox::setTestObserver([&](const MessageBox::Record&) {
            splashOnScreen
                = splash.isVisible() && splash.windowHandle() && splash.windowHandle()->isVisible();
        });
        splash.show();
        MessageBox::setTestObserver({});
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY2(splashOnScreen, database ? "picture" : "database");
    }
}

void TstTfrmSplash::splashEndEnablesTheMainWindow()
{
    TempDatabase db;
    QWidget console;
    console.show();
    console.setEnabled(false);

    TfrmSplash splash(db.folder(), 50);
    splash.setMainWindow(&console);
    splash.show();
    splash.startUpFinished();
    QSignalSpy ended(&splash, &TfrmSplash::splashEnded);

    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 10000);
    QVERIFY(console.isEnabled());
    QVERIFY(!splash.TimeSplash()->isActive());
    QCOMPARE(ended.size(), 1);
    // Closing only hid it: the connection it holds stays open.
    QVERIFY(Database::isOpen());

    // It fires once: nothing shows it again or ends it twice.
    QTest::qWait(200);
    QCOMPARE(ended.size(), 1);
    QVERIFY(!splash.isVisible());
}

void TstTfrmSplash::expiryBeforeStartUpFinishedWaits()
{
    TempDatabase db;
    QWidget console;
    console.show();
    console.setEnabled(false);

    TfrmSplash splash(db.folder(), 20);
    splash.setMainWindow(&console);
    splash.show();
    // A nested loop during start-up (an error box, say) outlives the period.
    QTRY_VERIFY_WITH_TIMEOUT(splash.periodExpired(), 10000);
    QTest::qWait(100);
    QVERIFY(splash.isVisible());
    QVERIFY(!console.isEnabled());

    splash.startUpFinished();
    // Not inside the call: it takes effect from the message loop.
    QVERIFY(splash.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 10000);
    QVERIFY(console.isEnabled());
}

QTEST_MAIN(TstTfrmSplash)
#include "tst_tfrmsplash.moc"
