// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SobreDialog.h"

#include "ui/Skin.h"

#include "KelvarinVersion.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

SobreDialog::SobreDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Sobre"));
    setWindowTitle(QStringLiteral("Sobre Kelvarin. . ."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(QIcon(QStringLiteral(":/images/logo.svg")).pixmap(QSize(64, 64)));
    logo->setAlignment(Qt::AlignTop);

    auto* produto = new QLabel(QStringLiteral("Kelvarin"), this);
    produto->setObjectName(QStringLiteral("lbProduto"));
    QFont title = Skin::font(20, true);
    title.setItalic(true);
    produto->setFont(title);

    // The version built in, the one --version prints: the program never sets it at run time.
    auto* aviso = new QLabel(
        QStringLiteral("Servidor para ligar, reiniciar e desligar os computadores da rede local\n"
                       "a partir de um só console.\nVersão %1")
            .arg(QStringLiteral(KELVARIN_VERSION)),
        this);
    aviso->setObjectName(QStringLiteral("lbAviso"));
    aviso->setTextFormat(Qt::PlainText);

    auto* contato = new QLabel(
        QStringLiteral("Dúvidas e suporte: fale com o administrador da rede da sua empresa."), this);
    contato->setObjectName(QStringLiteral("lbContato"));
    contato->setTextFormat(Qt::PlainText);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btOK"));
    // Enter presses the default button; Esc rejects the dialog, which closes it all the same.
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(produto);
    texts->addWidget(aviso);
    texts->addSpacing(6);
    texts->addWidget(contato);
    texts->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    top->addSpacing(10);
    top->addLayout(texts);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addSpacing(8);
    main->addLayout(buttons);
    // A fixed border: the box keeps the size its contents need.
    main->setSizeConstraint(QLayout::SetFixedSize);

    ok->setFocus();
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
