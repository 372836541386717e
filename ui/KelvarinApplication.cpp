#include "ui/KelvarinApplication.h"

#include "data/CoreError.h"
#include "ui/MessageBox.h"

#include <QFileInfo>
#include <QWidget>

KelvarinApplication::KelvarinApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

QString KelvarinApplication::title()
{
    if (!QCoreApplication::instance())
        return QString();
    return titleFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString KelvarinApplication::titleFor(const QString& fileName)
{
    const int dot = fileName.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    if (stem.isEmpty())
        return stem;
    // A letter outside the basic plane takes two code units; it stays whole as the first letter.
    const int firstLength = stem.at(0).isHighSurrogate() && stem.size() > 1 ? 2 : 1;
    return stem.left(firstLength) + stem.mid(firstLength).toLower();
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
    MessageBox::error(parent, title(), text);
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
