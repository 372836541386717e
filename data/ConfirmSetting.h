// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the console asks before "Reiniciar" or "Desligar" on a single station too (a question for
// several stations is always asked). Off unless set, in a column of the config row that older registers
// lack until the first write adds it.

#include <QSqlDatabase>

class ConfirmSetting
{
public:
    static constexpr const char* kColumn = "CONFIRMAUMA";

    explicit ConfirmSetting(const QSqlDatabase& db);

    // False for a register without the column, an empty table or any value but 1.
    bool isOn() const;
    // Adds the column when missing; CoreError with the engine's text on failure.
    void setOn(bool on) const;

private:
    QSqlDatabase m_db;
};
