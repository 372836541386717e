#pragma once
// The application's one look: a calm light palette and a small style sheet, applied once at start-up.

class QApplication;
class QPalette;
class QString;

class Skin
{
public:
    static void apply(QApplication& app);

    static QPalette palette();
    static QString styleSheet();
};
