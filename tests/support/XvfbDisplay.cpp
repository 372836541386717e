// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XvfbDisplay.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 15000;

} // namespace

XvfbDisplay::XvfbDisplay()
{
    int fds[2];
    if (::pipe(fds) != 0) {
        m_failure = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        m_failure = QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        // -displayfd: Xvfb picks a free display number and writes it here once it listens.
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    m_pid = pid;

    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.endsWith('\n') && clock.elapsed() < kStartTimeoutMs) {
        pollfd wait { fds[0], POLLIN, 0 };
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, got);
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        int status = 0;
        const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
        m_failure = ended && WIFEXITED(status) && WEXITSTATUS(status) == 127
            ? QStringLiteral("Xvfb is not installed (Debian package xvfb)")
            : QStringLiteral("Xvfb did not start");
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        m_pid = -1;
        return;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_pid <= 0)
        return;
    ::kill(pid_t(m_pid), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while (::waitpid(pid_t(m_pid), nullptr, WNOHANG) == 0) {
        if (clock.elapsed() > 5000) {
            ::kill(pid_t(m_pid), SIGKILL);
            ::waitpid(pid_t(m_pid), nullptr, 0);
            break;
        }
        ::usleep(10000);
    }
}
