#pragma once
// The settings window: chooses the connection type ("IP" or "HOST") by which agent connections are matched to
// stations.

#include <QWidget>

class PictureButton;
class QCheckBox;
class QComboBox;
class QLabel;
class StationRegister;

class TfrmConfiguracoes : public QWidget
{
    Q_OBJECT
public:
    // placeOver: the window it opens centred over (the console); it keeps no other tie to it.
    TfrmConfiguracoes(
        StationRegister* stationRegister, QWidget* placeOver = nullptr, QWidget* parent = nullptr);
    ~TfrmConfiguracoes() override;

    // Handlers.
    void FormShow();
    void spdSalvarClick();
    void spdCancelarClick();
    void FormClose();

    QComboBox* CBTipoConexao() const { return m_cbTipoConexao; }
    // "Only trusted agents": the plain agent port stays closed.
    QCheckBox* chkSoConfiaveis() const { return m_chkSoConfiaveis; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void placeOverConsole();

    StationRegister* m_register;
    QWidget* m_placeOver;
    QLabel* m_lbTipoConexao = nullptr;
    QComboBox* m_cbTipoConexao = nullptr;
    QCheckBox* m_chkSoConfiaveis = nullptr;
    PictureButton* m_spdSalvar = nullptr;
    PictureButton* m_spdCancelar = nullptr;
};
