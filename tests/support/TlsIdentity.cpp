// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TlsIdentity.h"

#include <QProcess>
#include <QRegularExpression>

TlsIdentity::TlsIdentity()
{
    QProcess tool;
    tool.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"),
        { QStringLiteral("--banco"), m_dir.path(), QStringLiteral("certificado") });
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
        m_error = QStringLiteral("kelvarin-banco certificado failed: %1")
                      .arg(QString::fromLocal8Bit(tool.readAllStandardError()));
        return;
    }
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    m_printed = QRegularExpression(QStringLiteral("SHA256:[0-9A-F:]+")).match(out).captured(0);
    m_identity = ServerIdentity::load(m_dir.path());
    if (!m_identity.isValid())
        m_error = m_identity.error();
    else if (m_printed != m_identity.fingerprint())
        m_error = QStringLiteral("printed %1, loaded %2").arg(m_printed, m_identity.fingerprint());
}
