// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About box: the product name, a short notice and contact lines, and one OK button.

#include <QDialog>

class SobreDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SobreDialog(QWidget* parent = nullptr);
};
