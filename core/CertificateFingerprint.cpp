#include "core/CertificateFingerprint.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

const QString kPrefix = QStringLiteral("SHA256:");

} // namespace

QByteArray CertificateFingerprint::ofDer(const QByteArray& der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

QString CertificateFingerprint::toText(const QByteArray& digest)
{
    return kPrefix + QString::fromLatin1(digest.toHex(':').toUpper());
}

QByteArray CertificateFingerprint::parse(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("\\ASHA256:([0-9A-F]{64}|[0-9A-F]{2}(?::[0-9A-F]{2}){31})\\z"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    QString digits = match.captured(1);
    digits.remove(QLatin1Char(':'));
    return QByteArray::fromHex(digits.toLatin1());
}
