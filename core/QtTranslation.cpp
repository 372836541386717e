// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString QtTranslation::folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool QtTranslation::installPortuguese()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QString::fromLatin1(kCatalogue), folder())) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
