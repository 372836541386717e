// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every message box of the program goes through here, so tests can answer boxes ahead and read what was
// shown.

#include <QList>
#include <QString>
#include <functional>

class QWidget;

class MessageBox
{
public:
    enum class Kind { Question, Warning, Error, Plain };
    enum class Answer { Yes, No, Ok };
    struct Record
    {
        Kind kind;
        QString caption;
        QString text;
        // Question: the button Enter presses.
        Answer defaultAnswer = Answer::Yes;
    };

    // Yes and No with a question icon; true only on Yes.
    static bool question(QWidget* parent, const QString& caption, const QString& text);
    // The same with the button Enter presses: No for a question whose Yes acts on many stations.
    static bool question(QWidget* parent, const QString& caption, const QString& text, Answer defaultAnswer);
    // Exclamation icon and OK.
    static void warning(QWidget* parent, const QString& caption, const QString& text);
    // Error icon and OK.
    static void error(QWidget* parent, const QString& caption, const QString& text);
    // The application title as caption, the text, OK, no icon.
    static void plain(QWidget* parent, const QString& text);

    // Tests: while on, no box is shown. Each box takes the next queued answer, or the
    // default when none is queued, and is recorded.
    static void setTestMode(bool on, Answer defaultAnswer = Answer::No);
    static void setNextAnswer(Answer answer);
    static bool isTestMode();
    static QList<Record> shown();
    static void clearShown();
    // Tests: called with each box as it is recorded, while the code that raised it waits on
    // it, so a test can look at the screen as the operator would see it then. Empty: none.
    static void setTestObserver(std::function<void(const Record&)> observer);

private:
    static bool ask(Kind kind, QWidget* parent, const QString& caption, const QString& text,
        Answer defaultAnswer = Answer::Yes);
};
