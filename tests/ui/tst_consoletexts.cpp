// SPDX-License-Identifier: GPL-3.0-or-later
// What the console says and how its log box takes keys: the log is read-only and Tab passes it by (its
// text still copies), plain boxes are captioned with the program's name, and counts take their number.

#include "ConsoleFixture.h"
#include "ui/AppTitle.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QtTest>

class TstConsoleTexts : public QObject
{
    Q_OBJECT

private slots:
    void logBoxTakesNoTypingAndNoTab();
    void boxCaptions_data();
    void boxCaptions();
    void oneOfTwoSentIsSingular();
};

void TstConsoleTexts::logBoxTakesNoTypingAndNoTab()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.41"));
    QCOMPARE(fixture.open(), QString());
    TfrmInicial& console = fixture.console();
    console.show();
    // Start-up opens it to input once the splash is over.
    console.setEnabled(true);
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    console.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&console));
    QPlainTextEdit* memo = console.memoLog();
    const QString logged = memo->toPlainText();
    QVERIFY(logged.contains(QStringLiteral("Servidor Ativo")));

    // A click focuses it; what is typed then changes nothing.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    QTRY_VERIFY(memo->hasFocus());
    QTest::keyClicks(memo, QStringLiteral("9x"));
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClick(memo, Qt::Key_Delete);
    QCOMPARE(memo->toPlainText(), logged);

    // Its text still copies.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), logged);

    // Tab walks every focusable widget of the window and never lands in the log.
    console.listEstacoes()->setFocus();
    QWidget* start = QApplication::focusWidget();
    QVERIFY(start);
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() != memo, "Tab reached the log box");
    }
}

void TstConsoleTexts::boxCaptions_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("caption");
    QTest::newRow("installed") << "kelvarin"
                               << "Kelvarin";
    QTest::newRow("capitals") << "KELVARIN.EXE"
                              << "Kelvarin";
    QTest::newRow("accented") << "éstação"
                              << "Éstação";
    QTest::newRow("digit first") << "1kelvarin"
                                 << "1kelvarin";
    QTest::newRow("empty") << ""
                           << "";
}

void TstConsoleTexts::boxCaptions()
{
    QFETCH(QString, fileName);
    QFETCH(QString, caption);
    QCOMPARE(AppTitle::captionFor(fileName), caption);
    // The guard's name keeps the old rule.
    QCOMPARE(AppTitle::titleFor(QStringLiteral("kelvarin")), QStringLiteral("kelvarin"));
}

void TstConsoleTexts::oneOfTwoSentIsSingular()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.44"));
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.45"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* one = fixture.connectAgent(QStringLiteral("127.0.0.44"));
    QVERIFY(one);
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA01")), TfrmInicial::kIconConnected);
    fixture.focus(QStringLiteral("SALA01"));
    fixture.highlight(QStringLiteral("SALA02"));
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    fixture.console().PmReiniciarClick();
    QVERIFY(one->waitForContains("REINICIAR"));
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(
        shown.at(1).text, QStringLiteral("2 estações: 1 comando enviado, 1 sem agente conectado: SALA02."));
    QCOMPARE(shown.at(1).caption, AppTitle::caption());
    QCOMPARE(AppTitle::caption(), QStringLiteral("Tst_consoletexts"));
}

QTEST_MAIN(TstConsoleTexts)
#include "tst_consoletexts.moc"
