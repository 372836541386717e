// SPDX-License-Identifier: GPL-3.0-or-later
// The console on a screen smaller than its design at twice the scale (1280 × 1024 at QT_SCALE_FACTOR=2,
// 640 × 512 to the program): it opens inside the screen's available area, menu in sight, and a results
// window of hundreds of lines keeps its OK button on the screen. The screen is the offscreen platform's,
// sized by a configuration file written before the application starts.

#include "ConsoleFixture.h"

#include "ui/MessageBox.h"
#include "ui/ResultsWindow.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTreeView>

class TstConsoleScreen : public QObject
{
    Q_OBJECT

private slots:
    void init() { MessageBox::setTestMode(true); }
    void cleanup() { MessageBox::setTestMode(false); }

    void opensInsideASmallScaledScreen();
    void resultsWindowFitsTheScreen();
};

void TstConsoleScreen::opensInsideASmallScaledScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    const QRect available = screen->availableGeometry();
    QCOMPARE(available.size(), QSize(640, 512));

    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.131"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    QVERIFY2(available.contains(console.frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4")
                       .arg(console.frameGeometry().x())
                       .arg(console.frameGeometry().y())
                       .arg(console.frameGeometry().width())
                       .arg(console.frameGeometry().height())));
    QVERIFY(console.menuBar()->isVisible());
    QVERIFY(console.menuBar()->mapTo(&console, QPoint(0, 0)).y() >= 0);
    // The list and the log gave up what the screen lacks, and stay usable.
    QVERIFY(console.listEstacoes()->width() > 250 && console.listEstacoes()->height() > 300);
    QVERIFY(console.memoLog()->height() > 100);
    // As at the design's size, the log's border may sit one pixel past the edge.
    QVERIFY(console.memoLog()->geometry().right() <= console.centralWidget()->width());
    QVERIFY(console.centralWidget()->rect().contains(
        console.findChild<QWidget*>(QStringLiteral("AdvOfficeImage1"))->geometry()));
    QCOMPARE(fixture.rowCount(), 1);

    console.showMaximized();
    QTRY_VERIFY(console.isMaximized());
    QVERIFY(available.contains(console.frameGeometry()));
}

void TstConsoleScreen::resultsWindowFitsTheScreen()
{
    ResultsWindow::Lines lines;
    for (int i = 0; i < 311; ++i)
        lines.append({ QStringLiteral("SALA%1").arg(i), QStringLiteral("sem agente conectado") });
    ResultsWindow window(QStringLiteral("Reiniciar"), QStringLiteral("311 estações"), lines);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    QVERIFY(available.contains(window.frameGeometry()));
    auto* buttons = window.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    const QRect ok(buttons->mapToGlobal(QPoint(0, 0)), buttons->size());
    QVERIFY(available.contains(ok));
}

int main(int argc, char** argv)
{
    // The screen the test needs, before the application picks its platform.
    const QString config = QDir::temp().filePath(
        QStringLiteral("kelvarin-tela-%1.json").arg(QCoreApplication::applicationPid()));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    file.write(R"({"screens":[{"name":"pequena","x":0,"y":0,"width":1280,"height":1024,)"
               R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TstConsoleScreen test;
    const int result = QTest::qExec(&test, argc, argv);
    QFile::remove(config);
    return result;
}

#include "tst_consolescreen.moc"
