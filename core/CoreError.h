// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one error type of the core: carries the database engine's or the socket layer's own text.

#include <QString>
#include <stdexcept>

class CoreError : public std::runtime_error
{
public:
    explicit CoreError(const QString& text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }

    QString text() const { return m_text; }

private:
    QString m_text;
};
