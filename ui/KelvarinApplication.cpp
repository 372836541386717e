// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/KelvarinApplication.h"

#include "core/CoreError.h"
#include "ui/AppTitle.h"
#include "ui/MessageBox.h"

#include <QWidget>

KelvarinApplication::KelvarinApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

QString KelvarinApplication::title()
{
    return AppTitle::title();
}

QString KelvarinApplication::titleFor(const QString& fileName)
{
    return AppTitle::titleFor(fileName);
}

void KelvarinApplication::reportError(const std::exception& error)
{
    if (const auto* core = dynamic_cast<const CoreError*>(&error))
        reportError(core->text());
    else
        reportError(QString::fromUtf8(error.what()));
}

void KelvarinApplication::reportError(const QString& text)
{
    // Parented to whatever is in front, so the box is not hidden behind a window that stays on top.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    MessageBox::error(parent, AppTitle::caption(), text);
}

void KelvarinApplication::guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        reportError(error);
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
}

bool KelvarinApplication::notify(QObject* receiver, QEvent* event)
{
    // Handlers report their own errors through guarded(); this catches whatever slipped past,
    // because an exception must never unwind through the event loop.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportError(error);
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
    return false;
}
