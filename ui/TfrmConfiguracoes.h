// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window: chooses the connection type ("IP" or "HOST") by which agent connections are matched to
// stations, and the switch-on command's settings.

#include <QWidget>

class PictureButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class StationRegister;

class TfrmConfiguracoes : public QWidget
{
    Q_OBJECT
public:
    // placeOver: the window it opens centred over (the console); it keeps no other tie to it.
    TfrmConfiguracoes(
        StationRegister* stationRegister, QWidget* placeOver = nullptr, QWidget* parent = nullptr);
    ~TfrmConfiguracoes() override;

    // The database folder, where the server's certificate is looked for (the default folder unless
    // set; start-up sets the console's).
    void setDatabaseFolder(const QString& folder) { m_databaseFolder = folder; }
    // What "only trusted agents" still lacks (the certificate, the token) and the commands that make
    // it; empty when nothing does.
    QString trustedLinkMissing() const;

    // Handlers.
    void FormShow();
    void spdSalvarClick();
    void spdCancelarClick();
    void FormClose();

    QComboBox* CBTipoConexao() const { return m_cbTipoConexao; }
    // "Only trusted agents": the plain agent port stays closed.
    QCheckBox* chkSoConfiaveis() const { return m_chkSoConfiaveis; }
    QCheckBox* chkConfirmarUma() const { return m_chkConfirmarUma; }
    // The switch-on command's settings: packets per wake, their UDP port, the subnet prefix
    // that picks a relay agent.
    QSpinBox* edRepeticoes() const { return m_edRepeticoes; }
    QSpinBox* edPortaWol() const { return m_edPortaWol; }
    QSpinBox* edPrefixo() const { return m_edPrefixo; }
    // How long a woken station is waited for.
    QSpinBox* edEsperaWol() const { return m_edEsperaWol; }
    // The trusted agents' TLS port.
    QSpinBox* edPortaTls() const { return m_edPortaTls; }
    // Whether agents' connects and disconnects go into the audit log.
    QCheckBox* chkAuditaAgentes() const { return m_chkAuditaAgentes; }
    QSpinBox* edSondagem() const { return m_edSondagem; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void placeOverConsole();

    // Unticks "only trusted agents" with a box saying why when it cannot be had; false then.
    bool trustedLinkReady();

    StationRegister* m_register;
    QString m_databaseFolder;
    QWidget* m_placeOver;
    QLabel* m_lbTipoConexao = nullptr;
    QComboBox* m_cbTipoConexao = nullptr;
    QCheckBox* m_chkSoConfiaveis = nullptr;
    QCheckBox* m_chkConfirmarUma = nullptr;
    QSpinBox* m_edRepeticoes = nullptr;
    QSpinBox* m_edPortaWol = nullptr;
    QSpinBox* m_edPrefixo = nullptr;
    QSpinBox* m_edEsperaWol = nullptr;
    QSpinBox* m_edPortaTls = nullptr;
    QCheckBox* m_chkAuditaAgentes = nullptr;
    QSpinBox* m_edSondagem = nullptr;
    PictureButton* m_spdSalvar = nullptr;
    PictureButton* m_spdCancelar = nullptr;
};
