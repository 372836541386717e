#pragma once
// The settings window: chooses the connection type ("IP" or "HOST") by which agent connections are matched to
// stations.

#include <QWidget>

class PictureButton;
class QComboBox;
class QLabel;
class TfrmInicial;

class TfrmConfiguracoes : public QWidget
{
    Q_OBJECT
public:
    TfrmConfiguracoes(TfrmInicial* console, QWidget* parent = nullptr);
    ~TfrmConfiguracoes() override;

    // Handlers.
    void FormShow();
    void spdSalvarClick();
    void spdCancelarClick();
    void FormClose();

    QComboBox* CBTipoConexao() const { return m_cbTipoConexao; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void placeOverConsole();

    TfrmInicial* m_console;
    QLabel* m_lbTipoConexao = nullptr;
    QComboBox* m_cbTipoConexao = nullptr;
    PictureButton* m_spdSalvar = nullptr;
    PictureButton* m_spdCancelar = nullptr;
};
