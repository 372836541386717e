// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ConfirmSetting.h"

#include "data/ConfigColumns.h"

ConfirmSetting::ConfirmSetting(const QSqlDatabase& db)
    : m_db(db)
{
}

bool ConfirmSetting::isOn() const
{
    return ConfigColumns::readInteger(m_db, QString::fromLatin1(kColumn)) == 1;
}

void ConfirmSetting::setOn(bool on) const
{
    ConfigColumns::storeInteger(m_db, QString::fromLatin1(kColumn), on ? 1 : 0);
}
