// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MessageBox.h"

#include "ui/AppTitle.h"

#include <QMessageBox>
#include <QQueue>

namespace {

// Test-mode state. Everything runs on the window thread, so no lock guards it.
struct TestState
{
    bool on = false;
    MessageBox::Answer defaultAnswer = MessageBox::Answer::No;
    QQueue<MessageBox::Answer> queued;
    QList<MessageBox::Record> shown;
    std::function<void(const MessageBox::Record&)> observer;
};

TestState& testState()
{
    static TestState state;
    return state;
}

} // namespace

bool MessageBox::question(QWidget* parent, const QString& caption, const QString& text)
{
    return ask(Kind::Question, parent, caption, text);
}

bool MessageBox::question(QWidget* parent, const QString& caption, const QString& text, Answer defaultAnswer)
{
    return ask(Kind::Question, parent, caption, text, defaultAnswer);
}

void MessageBox::warning(QWidget* parent, const QString& caption, const QString& text)
{
    ask(Kind::Warning, parent, caption, text);
}

void MessageBox::error(QWidget* parent, const QString& caption, const QString& text)
{
    ask(Kind::Error, parent, caption, text);
}

void MessageBox::plain(QWidget* parent, const QString& text)
{
    ask(Kind::Plain, parent, AppTitle::caption(), text);
}

bool MessageBox::isTestMode()
{
    return testState().on;
}

void MessageBox::setTestMode(bool on, Answer defaultAnswer)
{
    TestState& state = testState();
    state.on = on;
    state.defaultAnswer = defaultAnswer;
    state.queued.clear();
    state.shown.clear();
}

void MessageBox::setTestObserver(std::function<void(const Record&)> observer)
{
    testState().observer = std::move(observer);
}

void MessageBox::setNextAnswer(Answer answer)
{
    testState().queued.enqueue(answer);
}

QList<MessageBox::Record> MessageBox::shown()
{
    return testState().shown;
}

void MessageBox::clearShown()
{
    testState().shown.clear();
}

bool MessageBox::ask(
    Kind kind, QWidget* parent, const QString& caption, const QString& text, Answer defaultAnswer)
{
    TestState& state = testState();
    if (state.on) {
        state.shown.append(Record { kind, caption, text, defaultAnswer });
        if (state.observer)
            state.observer(state.shown.last());
        const Answer answer = state.queued.isEmpty() ? state.defaultAnswer : state.queued.dequeue();
        return kind == Kind::Question && answer == Answer::Yes;
    }

    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // Texts come from the program and from the engine's error messages, never as markup.
    box.setTextFormat(Qt::PlainText);
    switch (kind) {
    case Kind::Question:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(defaultAnswer == Answer::No ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    case Kind::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Plain:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.setWindowModality(Qt::ApplicationModal);
    // The splash stays above every window during start-up; a box raised then must not open
    // hidden behind it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box.exec() == QMessageBox::Yes && kind == Kind::Question;
}
