// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppTitle.h"

#include <QCoreApplication>
#include <QFileInfo>

QString AppTitle::title()
{
    if (!QCoreApplication::instance())
        return QString();
    return titleFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString AppTitle::titleFor(const QString& fileName)
{
    const int dot = fileName.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    if (stem.isEmpty())
        return stem;
    // A letter outside the basic plane takes two code units; it stays whole as the first letter.
    const int firstLength = stem.at(0).isHighSurrogate() && stem.size() > 1 ? 2 : 1;
    return stem.left(firstLength) + stem.mid(firstLength).toLower();
}

QString AppTitle::caption()
{
    if (!QCoreApplication::instance())
        return QString();
    return captionFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString AppTitle::captionFor(const QString& fileName)
{
    const QString title = titleFor(fileName);
    const int firstLength = !title.isEmpty() && title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1;
    return title.left(firstLength).toUpper() + title.mid(firstLength);
}
