// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asks the operator for their token when the console is set to act as an operator (TOKENCONSOLE). The
// text typed is not shown. Tests give the answers beforehand; in MessageBox's test mode, with none left,
// the prompt is cancelled.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class TokenPrompt
{
public:
    // The token typed; none when the operator cancelled.
    static std::optional<QString> ask(QWidget* parent, const QString& text);

    // Test mode: the answers the next prompts take, in order.
    static void setTestAnswers(const QStringList& answers);
    // How many prompts were shown since the last setTestAnswers.
    static int asked();
};
