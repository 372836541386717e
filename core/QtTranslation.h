// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own Portuguese texts (standard buttons, file dialogs, command-line errors) from the translations Qt
// ships.

#include <QString>

class QtTranslation
{
public:
    // The catalogue of Qt's standard texts the console's Portuguese screens need.
    static constexpr const char* kCatalogue = "qtbase_pt_BR";

    // Qt's translations folder (QLibraryInfo::TranslationsPath).
    static QString folder();
    // Installs the catalogue on the running application; false when Qt's translations are not
    // there (Debian package qt6-translations-l10n), and the standard texts stay in English.
    static bool installPortuguese();
};
