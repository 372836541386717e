// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes: the test mode's answers and records, and the real boxes' icons, captions and buttons.

#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>

Q_DECLARE_METATYPE(MessageBox::Kind)
Q_DECLARE_METATYPE(MessageBox::Answer)

namespace {

// Waits for the one open message box, hands it to inspect, then presses the named button (none: Esc).
void answerNextBox(const std::function<void(QMessageBox*)>& inspect, QMessageBox::StandardButton press)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, inspect, press] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                box = candidate;
        }
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        inspect(box);
        if (QAbstractButton* button = box->button(press))
            button->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    timer->start();
}

void show(MessageBox::Kind kind, const QString& caption, const QString& text, bool* yes = nullptr)
{
    bool result = false;
    switch (kind) {
    case MessageBox::Kind::Question:
        result = MessageBox::question(nullptr, caption, text);
        break;
    case MessageBox::Kind::Warning:
        MessageBox::warning(nullptr, caption, text);
        break;
    case MessageBox::Kind::Error:
        MessageBox::error(nullptr, caption, text);
        break;
    case MessageBox::Kind::Plain:
        MessageBox::plain(nullptr, text);
        break;
    }
    if (yes)
        *yes = result;
}

} // namespace

class TstMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { MessageBox::setTestMode(false); }

    void questionTakesQueuedAnswersInOrderThenTheDefault_data()
    {
        QTest::addColumn<MessageBox::Answer>("defaultAnswer");
        QTest::addColumn<QList<MessageBox::Answer>>("queued");
        QTest::addColumn<QList<bool>>("expected");

        using A = MessageBox::Answer;
        QTest::newRow("default No, nothing queued") << A::No << QList<A> {} << QList<bool> { false, false };
        QTest::newRow("default Yes, nothing queued") << A::Yes << QList<A> {} << QList<bool> { true, true };
        QTest::newRow("Yes then default No") << A::No << QList<A> { A::Yes } << QList<bool> { true, false };
        QTest::newRow("No then default Yes") << A::Yes << QList<A> { A::No } << QList<bool> { false, true };
        QTest::newRow("Ok is no Yes") << A::Yes << QList<A> { A::Ok } << QList<bool> { false, true };
    }
    void questionTakesQueuedAnswersInOrderThenTheDefault()
    {
        QFETCH(MessageBox::Answer, defaultAnswer);
        QFETCH(QList<MessageBox::Answer>, queued);
        QFETCH(QList<bool>, expected);

        MessageBox::setTestMode(true, defaultAnswer);
        for (MessageBox::Answer answer : queued)
            MessageBox::setNextAnswer(answer);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(MessageBox::question(nullptr, QStringLiteral("C"), QString::number(i)), expected.at(i));
        QCOMPARE(MessageBox::shown().size(), expected.size());
    }

    void everyKindOfBoxIsRecordedAndUsesUpAnAnswer()
    {
        MessageBox::setTestMode(true, MessageBox::Answer::No);
        // The Yes queued first goes to the warning, so the question after it gets the default.
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        MessageBox::warning(nullptr, QStringLiteral("Aviso"), QStringLiteral("Atenção: ação"));
        MessageBox::error(nullptr, QStringLiteral("Erro"), QStringLiteral("Falhou"));
        MessageBox::plain(nullptr, QStringLiteral("Só texto"));
        QVERIFY(!MessageBox::question(nullptr, QStringLiteral("Pergunta"), QStringLiteral("Continuar?")));

        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Warning);
        QCOMPARE(shown[0].caption, QStringLiteral("Aviso"));
        QCOMPARE(shown[0].text, QStringLiteral("Atenção: ação"));
        QCOMPARE(shown[1].kind, MessageBox::Kind::Error);
        QCOMPARE(shown[1].caption, QStringLiteral("Erro"));
        QCOMPARE(shown[2].kind, MessageBox::Kind::Plain);
        QCOMPARE(shown[2].caption, AppTitle::caption());
        QCOMPARE(shown[2].text, QStringLiteral("Só texto"));
        QCOMPARE(shown[3].kind, MessageBox::Kind::Question);

        MessageBox::clearShown();
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void switchingTestModeForgetsQueueAndRecords()
    {
        MessageBox::setTestMode(true);
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        MessageBox::plain(nullptr, QStringLiteral("x"));
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        MessageBox::setTestMode(true, MessageBox::Answer::No);
        QVERIFY(MessageBox::shown().isEmpty());
        QVERIFY(!MessageBox::question(nullptr, QStringLiteral("C"), QStringLiteral("T")));
    }

    void realBoxHasItsIconCaptionTextAndButtons_data()
    {
        QTest::addColumn<MessageBox::Kind>("kind");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<bool>("expectedYes");

        using K = MessageBox::Kind;
        QTest::newRow("question, Yes")
            << K::Question << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No)
            << int(QMessageBox::Yes) << true;
        QTest::newRow("question, No")
            << K::Question << int(QMessageBox::Question) << int(QMessageBox::Yes | QMessageBox::No)
            << int(QMessageBox::No) << false;
        QTest::newRow("warning") << K::Warning << int(QMessageBox::Warning) << int(QMessageBox::Ok)
                                 << int(QMessageBox::Ok) << false;
        QTest::newRow("error") << K::Error << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                               << int(QMessageBox::Ok) << false;
        QTest::newRow("plain") << K::Plain << int(QMessageBox::NoIcon) << int(QMessageBox::Ok)
                               << int(QMessageBox::Ok) << false;
    }
    void realBoxHasItsIconCaptionTextAndButtons()
    {
        QFETCH(MessageBox::Kind, kind);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(bool, expectedYes);

        const QString caption = QStringLiteral("Ligar Máquina");
        // Markup in a text is shown as it is, never rendered.
        const QString text = QStringLiteral("<b>Máquina</b> não tem MacAddress Cadastrado!");
        const QString expectedCaption = kind == MessageBox::Kind::Plain ? AppTitle::caption() : caption;
        bool inspected = false;
        answerNextBox(
            [&](QMessageBox* box) {
                inspected = true;
                QCOMPARE(int(box->icon()), icon);
                QCOMPARE(box->windowTitle(), expectedCaption);
                QCOMPARE(box->text(), text);
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QCOMPARE(int(box->standardButtons()), buttons);
                QVERIFY(box->isModal());
            },
            QMessageBox::StandardButton(press));
        bool yes = false;
        show(kind, caption, text, &yes);
        QVERIFY(inspected);
        QCOMPARE(yes, expectedYes);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void closingAQuestionWithEscapeIsNo()
    {
        answerNextBox([](QMessageBox* box) { QCOMPARE(box->escapeButton(), box->button(QMessageBox::No)); },
            QMessageBox::NoButton);
        QVERIFY(!MessageBox::question(nullptr, QStringLiteral("C"), QStringLiteral("T")));
    }
};

QTEST_MAIN(TstMessageBox)
#include "tst_messagebox.moc"
