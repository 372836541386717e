// SPDX-License-Identifier: GPL-3.0-or-later
// The real agent under a stand-in journal stream: standard error is a pipe of the test's own and
// JOURNAL_STREAM names that pipe's device and inode, as the service manager does for the journal. Every
// line then carries a syslog priority ("<3>", "<4>", "<6>") and no time stamp, and a filter by priority, as
// journalctl -p applies it, finds the errors and warnings; with the variable naming another file (inherited
// by a program whose standard error went elsewhere) the lines stay as they always were.

#include "agent/common/JournalStream.h"
#include "support/AgentProcess.h"
#include "support/HeldPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Line
{
    int priority = -1; // -1: no prefix
    QString text;
};

// Reads what the agent writes to a pipe of the test's own.
class Pipe
{
public:
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            m_read = fds[0];
            m_write = fds[1];
        }
    }
    ~Pipe()
    {
        closeWrite();
        if (m_read >= 0)
            ::close(m_read);
    }
    bool isValid() const { return m_read >= 0; }
    int writeEnd() const { return m_write; }
    void closeWrite()
    {
        if (m_write >= 0)
            ::close(m_write);
        m_write = -1;
    }
    // "DEVICE:INODE" of the pipe, as JOURNAL_STREAM gives it.
    QByteArray streamName() const
    {
        struct stat info;
        if (::fstat(m_write, &info) != 0)
            return QByteArray();
        return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
    }
    // Everything that came within timeoutMs, or until the other end closed.
    QByteArray readFor(int timeoutMs, const std::function<bool(const QByteArray&)>& enough)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && !enough(m_data)) {
            pollfd one { m_read, POLLIN, 0 };
            if (::poll(&one, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(m_read, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_data.append(buffer, got);
        }
        return m_data;
    }

private:
    int m_read = -1;
    int m_write = -1;
    QByteArray m_data;
};

QList<Line> parse(const QByteArray& data)
{
    static const QRegularExpression prefixed(QStringLiteral("\\A<([0-7])>(.*)\\z"));
    QList<Line> lines;
    for (const QByteArray& raw : data.split('\n')) {
        if (raw.isEmpty())
            continue;
        Line line;
        line.text = QString::fromUtf8(raw);
        const QRegularExpressionMatch match = prefixed.match(line.text);
        if (match.hasMatch()) {
            line.priority = match.captured(1).toInt();
            line.text = match.captured(2);
        }
        lines.append(line);
    }
    return lines;
}

// What journalctl -p N keeps: priority N and more urgent.
QStringList atMost(const QList<Line>& lines, int priority)
{
    QStringList kept;
    for (const Line& line : lines) {
        if (line.priority >= 0 && line.priority <= priority)
            kept.append(line.text);
    }
    return kept;
}

const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"));

} // namespace

class TstAgentJournal : public QObject
{
    Q_OBJECT

private slots:
    void streamNameMatchesOnlyThatFile_data();
    void streamNameMatchesOnlyThatFile();
    void underTheJournalLinesHavePrioritiesAndNoStamp();
    void aBadCommandLineIsAnError();
    void elsewhereTheLinesStayAsTheyWere();

private:
    // Runs the agent with standard error on the pipe and JOURNAL_STREAM as given.
    bool startAgent(
        QProcess& process, Pipe& pipe, const QByteArray& journalStream, const QStringList& arguments);
    QTemporaryDir m_dir;
};

void TstAgentJournal::streamNameMatchesOnlyThatFile_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("names");
    Pipe pipe;
    QVERIFY(pipe.isValid());
    const QByteArray right = pipe.streamName();
    const QByteArray device = right.left(right.indexOf(':'));
    QTest::newRow("this pipe") << right << true;
    QTest::newRow("another inode") << device + ":1" << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no colon") << device << false;
    QTest::newRow("no inode") << device + ':' << false;
    QTest::newRow("trailing text") << right + 'x' << false;
    QTest::newRow("words") << QByteArray("journal") << false;
}

void TstAgentJournal::streamNameMatchesOnlyThatFile()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, names);
    // A pipe of the row's own has another inode; the rows were made against a pipe still alive here only
    // through its numbers, so compare against a fresh one for "this pipe".
    Pipe pipe;
    QVERIFY(pipe.isValid());
    const QByteArray tried = names ? pipe.streamName() : value;
    QCOMPARE(JournalStream::names(tried.isEmpty() ? nullptr : tried.constData(), pipe.writeEnd()), names);
}

bool TstAgentJournal::startAgent(
    QProcess& process, Pipe& pipe, const QByteArray& journalStream, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (journalStream.isEmpty())
        environment.remove(QStringLiteral("JOURNAL_STREAM"));
    else
        environment.insert(QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(journalStream));
    process.setProcessEnvironment(environment);
    process.setProgram(AgentProcess::program());
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    const int writeEnd = pipe.writeEnd();
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    process.start();
    const bool started = process.waitForStarted(20000);
    // The child has its copy; the test's own would keep the pipe open after the agent ended.
    pipe.closeWrite();
    return started;
}

void TstAgentJournal::underTheJournalLinesHavePrioritiesAndNoStamp()
{
    QVERIFY(m_dir.isValid());
    QFile config(m_dir.filePath(QStringLiteral("agent.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.close();
    // Nobody listens there: the agent tries, warns that it retries, and tries again.
    const HeldPort held;
    QVERIFY(held.isValid());
    Pipe pipe;
    QVERIFY(pipe.isValid());
    const QByteArray name = pipe.streamName();
    QProcess agent;
    QVERIFY(startAgent(agent, pipe, name,
        { QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(held.port()), QStringLiteral("--bind"), QStringLiteral("127.0.0.9"),
            QStringLiteral("--config"), config.fileName(), QStringLiteral("--dry-run") }));
    const QByteArray data
        = pipe.readFor(20000, [](const QByteArray& got) { return got.count("retrying in") >= 2; });
    agent.terminate();
    agent.waitForFinished(10000);

    const QList<Line> lines = parse(data);
    QVERIFY2(lines.size() >= 4, data.constData());
    for (const Line& line : lines) {
        QVERIFY2(line.priority == 3 || line.priority == 4 || line.priority == 6, data.constData());
        QVERIFY2(!kStamp.match(line.text).hasMatch(), qPrintable(line.text));
    }
    // journalctl -p warning: the retries, not the ordinary lines; -p info: everything.
    const QStringList warnings = atMost(lines, 4);
    QVERIFY2(warnings.size() >= 2, data.constData());
    for (const QString& text : warnings)
        QVERIFY2(text.contains(QStringLiteral("retrying in")), qPrintable(text));
    QVERIFY(atMost(lines, 6).size() == lines.size());
    QVERIFY(atMost(lines, 6).filter(QStringLiteral("kelvarin-agent starting")).size() == 1);
    QVERIFY(atMost(lines, 3).isEmpty());
}

void TstAgentJournal::aBadCommandLineIsAnError()
{
    Pipe pipe;
    QVERIFY(pipe.isValid());
    QProcess agent;
    QVERIFY(startAgent(agent, pipe, pipe.streamName(), { QStringLiteral("--no-such-option") }));
    QVERIFY(agent.waitForFinished(20000));
    QCOMPARE(agent.exitCode(), 2);
    const QList<Line> lines = parse(pipe.readFor(5000, [](const QByteArray&) { return false; }));
    // journalctl -p err finds why it would not run.
    const QStringList errors = atMost(lines, 3);
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.first().startsWith(QStringLiteral("kelvarin-agent: ")), qPrintable(errors.first()));
}

void TstAgentJournal::elsewhereTheLinesStayAsTheyWere()
{
    QVERIFY(m_dir.isValid());
    QFile config(m_dir.filePath(QStringLiteral("agent.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.close();
    const HeldPort held;
    QVERIFY(held.isValid());
    // None at all, and one naming another file: a terminal or file with the variable inherited.
    Pipe other;
    for (const QByteArray& journal : { QByteArray(), other.streamName() }) {
        Pipe pipe;
        QVERIFY(pipe.isValid());
        QProcess agent;
        QVERIFY(startAgent(agent, pipe, journal,
            { QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(held.port()), QStringLiteral("--bind"), QStringLiteral("127.0.0.9"),
                QStringLiteral("--config"), config.fileName(), QStringLiteral("--dry-run") }));
        const QByteArray data
            = pipe.readFor(20000, [](const QByteArray& got) { return got.contains("retrying in"); });
        agent.terminate();
        agent.waitForFinished(10000);
        const QList<Line> lines = parse(data);
        QVERIFY2(!lines.isEmpty(), data.constData());
        for (const Line& line : lines) {
            QCOMPARE(line.priority, -1);
            QVERIFY2(kStamp.match(line.text).hasMatch(), qPrintable(line.text));
        }
    }
}

QTEST_GUILESS_MAIN(TstAgentJournal)
#include "tst_agentjournal.moc"
