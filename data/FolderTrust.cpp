// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/FolderTrust.h"

#include "core/CoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
QString userName(uid_t uid)
{
    if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

QString quoted(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Root is trusted as the owner: it can replace anything anyway.
bool trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}
#endif

} // namespace

QString FolderTrust::problem(const QString& folder, const QStringList& files)
{
#ifdef Q_OS_UNIX
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct stat info;
    if (::stat(QFile::encodeName(absolute).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QString();
    const QString shown = QDir::toNativeSeparators(absolute);
    if (!trustedOwner(info.st_uid))
        return QStringLiteral(
            "A pasta do banco de dados %1 pertence a outro usuário (%2), que poderia trocar o "
            "banco por outro; a pasta não é usada. Se ela é deste usuário, corrija com: "
            "chown -R %3 %4")
            .arg(shown, userName(info.st_uid), userName(::geteuid()), quoted(absolute));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral(
            "A pasta do banco de dados %1 pode ser alterada por outros usuários (modo %2), que "
            "poderiam trocar o banco por outro; a pasta não é usada. Corrija com: chmod go-w %3")
            .arg(shown)
            .arg(QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')))
            .arg(quoted(absolute));
    for (const QString& file : files) {
        struct stat fileInfo;
        if (::lstat(QFile::encodeName(file).constData(), &fileInfo) != 0)
            continue;
        if (!trustedOwner(fileInfo.st_uid))
            return QStringLiteral(
                "O arquivo %1 pertence a outro usuário (%2), que poderia trocar o banco por "
                "outro; ele não é usado. Se ele é deste usuário, corrija com: chown %3 %4")
                .arg(QDir::toNativeSeparators(file), userName(fileInfo.st_uid), userName(::geteuid()),
                    quoted(file));
    }
#else
    Q_UNUSED(folder);
    Q_UNUSED(files);
#endif
    return QString();
}

void FolderTrust::require(const QString& folder, const QStringList& files)
{
    if (const QString text = problem(folder, files); !text.isEmpty())
        throw CoreError(text);
}
