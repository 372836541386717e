// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TokenPrompt.h"

#include "ui/AppTitle.h"
#include "ui/MessageBox.h"

#include <QInputDialog>
#include <QLineEdit>

namespace {

QStringList& testAnswers()
{
    static QStringList answers;
    return answers;
}

int& askedCount()
{
    static int count = 0;
    return count;
}

} // namespace

std::optional<QString> TokenPrompt::ask(QWidget* parent, const QString& text)
{
    ++askedCount();
    if (MessageBox::isTestMode()) {
        if (testAnswers().isEmpty())
            return std::nullopt;
        return testAnswers().takeFirst();
    }
    bool ok = false;
    const QString typed
        = QInputDialog::getText(parent, AppTitle::caption(), text, QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return typed;
}

void TokenPrompt::setTestAnswers(const QStringList& answers)
{
    testAnswers() = answers;
    askedCount() = 0;
}

int TokenPrompt::asked()
{
    return askedCount();
}
