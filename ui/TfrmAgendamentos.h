// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The power plans window ("Sistema > Agendamentos"): the plans of the register with their next time, the
// fields of the one chosen (command, rooms, days, time, waves, sparing stations in use), the holidays every
// plan skips, and a plan run at once.

#include "core/PowerPlan.h"

#include <QWidget>

class PlanRunner;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;

class TfrmAgendamentos : public QWidget
{
    Q_OBJECT
public:
    // placeOver: the window it opens centred over (the console).
    explicit TfrmAgendamentos(PlanRunner* runner, QWidget* placeOver = nullptr, QWidget* parent = nullptr);
    ~TfrmAgendamentos() override;

    // Reads the plans and holidays again; keeps the plan chosen when it is still there.
    void reload();
    // The plan the fields describe now (what Gravar stores).
    PowerPlan planInFields() const;

    // Handlers.
    void btNovoClick();
    void btGravarClick();
    void btExcluirClick();
    void btAtivarClick();
    void btExecutarClick();
    void btIncluirFeriadoClick();
    void btExcluirFeriadoClick();

    QTableWidget* tbAgendamentos() const { return m_table; }
    QLineEdit* edNome() const { return m_edNome; }
    QComboBox* cbAcao() const { return m_cbAcao; }
    QLineEdit* edSalas() const { return m_edSalas; }
    QCheckBox* chkDia(int dayOfWeek) const { return m_chkDias[dayOfWeek - 1]; }
    QTimeEdit* edHora() const { return m_edHora; }
    QSpinBox* edOnda() const { return m_edOnda; }
    QSpinBox* edIntervalo() const { return m_edIntervalo; }
    QCheckBox* chkPularUsuario() const { return m_chkPularUsuario; }
    QCheckBox* chkAtivo() const { return m_chkAtivo; }
    QListWidget* lstFeriados() const { return m_lstFeriados; }
    QDateEdit* edFeriado() const { return m_edFeriado; }
    QLineEdit* edDescricaoFeriado() const { return m_edDescricao; }
    QLabel* lbResultado() const { return m_lbResultado; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    void showPlan(const PowerPlan& plan);
    // The plan of the highlighted row, as last read; the name empty when none.
    PowerPlan chosenPlan() const;

    PlanRunner* m_runner;
    QWidget* m_placeOver;
    QList<PowerPlan> m_plans;
    QTableWidget* m_table = nullptr;
    QLineEdit* m_edNome = nullptr;
    QComboBox* m_cbAcao = nullptr;
    QLineEdit* m_edSalas = nullptr;
    QCheckBox* m_chkDias[7] = {};
    QTimeEdit* m_edHora = nullptr;
    QSpinBox* m_edOnda = nullptr;
    QSpinBox* m_edIntervalo = nullptr;
    QCheckBox* m_chkPularUsuario = nullptr;
    QCheckBox* m_chkAtivo = nullptr;
    QPushButton* m_btAtivar = nullptr;
    QListWidget* m_lstFeriados = nullptr;
    QDateEdit* m_edFeriado = nullptr;
    QLineEdit* m_edDescricao = nullptr;
    QLabel* m_lbResultado = nullptr;
};
