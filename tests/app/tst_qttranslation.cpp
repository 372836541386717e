// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own Portuguese catalogue: the standard buttons of the console's boxes read Portuguese.

#include "core/QtTranslation.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TstQtTranslation : public QObject
{
    Q_OBJECT

private slots:
    void standardButtonsReadPortuguese_data();
    void standardButtonsReadPortuguese();
};

void TstQtTranslation::standardButtonsReadPortuguese_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << QStringLiteral("Sim");
    QTest::newRow("No") << int(QMessageBox::No) << QStringLiteral("Não");
    QTest::newRow("Ok") << int(QMessageBox::Ok) << QStringLiteral("OK");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << QStringLiteral("Cancelar");
}

void TstQtTranslation::standardButtonsReadPortuguese()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    const QString catalogue
        = QtTranslation::folder() + QLatin1Char('/') + QLatin1String(QtTranslation::kCatalogue) + ".qm";
    if (!QFileInfo::exists(catalogue))
        QSKIP(qPrintable(catalogue + QStringLiteral(" is missing (Debian package qt6-translations-l10n)")));
    static const bool installed = QtTranslation::installPortuguese();
    QVERIFY(installed);

    // A message box, as every box of the console is one, and a bare button box.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    QAbstractButton* shown = box.button(QMessageBox::StandardButton(button));
    QVERIFY(shown);
    QCOMPARE(shown->text().remove(QLatin1Char('&')), text);
    QDialogButtonBox buttons { QDialogButtonBox::StandardButtons(button) };
    QCOMPARE(buttons.button(QDialogButtonBox::StandardButton(button))->text().remove(QLatin1Char('&')), text);
}

QTEST_MAIN(TstQtTranslation)
#include "tst_qttranslation.moc"
