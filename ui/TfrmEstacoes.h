// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station registry window: adds, changes, deletes and restores the workstations of the register.

#include "data/StationStore.h"

#include <QString>
#include <QWidget>
#include <optional>

class HeaderStrip;
class PictureButton;
class QAction;
class QGroupBox;
class QLineEdit;
class QMenu;
class QSqlTableModel;
class QStatusBar;
class QTableView;
class StationRegister;

class TfrmEstacoes : public QWidget
{
    Q_OBJECT
public:
    // What "Realizar Operação" will do.
    static constexpr const char* kIncluir = "INCLUIR";
    static constexpr const char* kAlterar = "ALTERAR";
    static constexpr const char* kRestaurar = "RESTAURAR";
    // The operator types at most this many characters into the MacAdress box: a MAC in its longest
    // notation, "00:11:22:AA:BB:CC" (it is stored as its 12 digits).
    static constexpr int kMacTypedLength = 17;
    // What the MacAdress box takes, said when it refuses a text.
    static const QString kMacExpected;

    // placeOver: the window it opens centred over (the console); it keeps no other tie to it.
    TfrmEstacoes(StationRegister* stationRegister, QWidget* placeOver = nullptr, QWidget* parent = nullptr);
    ~TfrmEstacoes() override;

    // Handlers.
    void FormShow();
    void btNovoClick();
    void btEditarClick();
    void gridEstacoesDblClick();
    void btExcluirClick();
    void btSairClick();
    void btCancelarClick();
    void btConfirmarOpClick();
    void MenuMostrarClick();

    // The existence check over active and deleted rows, letter case ignored.
    bool DadosExistem(const QString& tabela, const QString& campo, const QString& texto) const;

    QString OperacaoAtual() const { return m_operacaoAtual; }
    // The live result the grid shows (active or deleted stations).
    QSqlTableModel* QueryEstacoes() const { return m_queryEstacoes; }
    QTableView* gridEstacoes() const { return m_grid; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    void placeOverConsole();

    // The steps the handlers share.
    void freshStart();
    void showDeleted();
    // The deleted list, the station given current, the boxes kept as typed.
    void showDeletedKeeping(int cod);
    void loadCurrentRow();
    void openList(bool deleted);
    void ensureModel();
    void fitColumns();
    void fetchAll();
    void clearBoxes();
    void setMacText(const QString& text);
    std::optional<Station> currentStation() const;
    Station typedStation() const;
    bool boxesFilled();
    bool formsValid();
    // A typed value another row holds already: the field, and that row when it is found.
    struct Duplicate
    {
        QString field;
        std::optional<Station> holder;
    };
    Duplicate firstDuplicate(const Station& typed, const Station* stored) const;
    std::optional<Station> holderOf(int column, const QString& text) const;
    // Says who holds it and offers the deleted list. True when there was one.
    bool askRestoreForDuplicate(const Duplicate& duplicate, const QString& caption);

public:
    // "NOME já usado pela estação ativa SALA01 (cód. 12)".
    static QString duplicateText(const QString& field, const Station& holder);

private:
    void confirmIncluir();
    void confirmAlterar();
    void confirmRestaurar();
    void onStationsChanged();
    void reselect();
    int rowOf(int cod) const;

    StationRegister* m_register;
    QWidget* m_placeOver;
    QString m_operacaoAtual;
    // The row "Editar" or the double-click loaded: a change is written into it and its
    // duplicate checks compare with its values as they were loaded.
    std::optional<Station> m_loaded;

    HeaderStrip* m_barraSuperior = nullptr;
    PictureButton* m_btNovo = nullptr;
    PictureButton* m_btEditar = nullptr;
    PictureButton* m_btExcluir = nullptr;
    PictureButton* m_btSair = nullptr;
    QGroupBox* m_gbDadosEstacoes = nullptr;
    QLineEdit* m_edNome = nullptr;
    QLineEdit* m_edHost = nullptr;
    QLineEdit* m_edIP = nullptr;
    QLineEdit* m_edMacAdress = nullptr;
    QLineEdit* m_edSenhaWol = nullptr;
    QLineEdit* m_edSala = nullptr;
    PictureButton* m_btConfirmarOp = nullptr;
    PictureButton* m_btCancelar = nullptr;
    HeaderStrip* m_headerEstacoes = nullptr;
    QTableView* m_grid = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QMenu* m_popupMenuEstacoes = nullptr;
    QAction* m_menuMostrar = nullptr;
    QSqlTableModel* m_queryEstacoes = nullptr;
};
