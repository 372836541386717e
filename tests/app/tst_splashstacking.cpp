// SPDX-License-Identifier: GPL-3.0-or-later
// The splash over the console on a real X server without a window manager, where no stays-on-top hint is
// obeyed and only the stacking order decides what the operator sees.

#include "app/SingleInstanceGuard.h"
#include "app/StartUp.h"
#include "app/TfrmSplash.h"
#include "support/TempDatabase.h"
#include "support/XvfbDisplay.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QScreen>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

XvfbDisplay* g_display = nullptr;

// Share of sample points where the screen shows what the widget itself draws there.
double shownShare(QWidget* widget)
{
    const QImage own = widget->grab().toImage();
    const QRect frame = widget->geometry();
    const QImage screen
        = widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    if (screen.size() != own.size())
        return 0;
    int same = 0;
    int all = 0;
    for (int y = 2; y < own.height(); y += 7) {
        for (int x = 2; x < own.width(); x += 7) {
            const QRgb a = own.pixel(x, y);
            const QRgb b = screen.pixel(x, y);
            ++all;
            if (qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8
                && qAbs(qBlue(a) - qBlue(b)) <= 8)
                ++same;
        }
    }
    return all ? double(same) / all : 0;
}

} // namespace

class TstSplashStacking : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void splashStaysAboveTheConsoleShownAfterIt();
};

void TstSplashStacking::initTestCase()
{
    if (!g_display->isRunning())
        QSKIP(qPrintable(g_display->failure()));
    MessageBox::setTestMode(true, MessageBox::Answer::Ok);
}

void TstSplashStacking::splashStaysAboveTheConsoleShownAfterIt()
{
    TempDatabase db;
    StartUpOptions options;
    options.console.databaseFolder = db.folder();
    options.console.agentPort = 0;
    options.console.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.splashPeriodMs = 60000;
    options.guardName = SingleInstanceGuard::nameFor(
        QStringLiteral("Tstsplashstacking") + QUuid::createUuid().toString(QUuid::Id128));
    StartUp startUp(options);
    QVERIFY(startUp.run());
    TfrmSplash* splash = startUp.splash();
    TfrmInicial* console = startUp.console();
    QVERIFY(QTest::qWaitForWindowExposed(splash));
    QVERIFY(QTest::qWaitForWindowExposed(console));
    // The console covers the splash's whole area: whichever is above is what the screen shows.
    QVERIFY(console->geometry().contains(splash->geometry()));

    // The console was shown last; still the screen shows the splash over it.
    QTRY_VERIFY_WITH_TIMEOUT(shownShare(splash) > 0.95, 5000);
    QVERIFY(MessageBox::shown().isEmpty());
}

int main(int argc, char** argv)
{
    XvfbDisplay display;
    g_display = &display;
    if (display.isRunning()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display.display().toLocal8Bit());
    }
    QApplication app(argc, argv);
    TstSplashStacking test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_splashstacking.moc"
