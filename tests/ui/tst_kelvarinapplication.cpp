// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: the title rule, guarded handlers and the event-loop backstop.

#include "core/CoreError.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

namespace {

// An object whose handling of one event fails the way a database or socket call would.
class ThrowingObject : public QObject
{
public:
    static QEvent::Type type()
    {
        static const QEvent::Type t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    bool event(QEvent* e) override
    {
        if (e->type() == type())
            throw CoreError(QStringLiteral("database is locked"));
        return QObject::event(e);
    }
};

const char* const kExpectedTitleVariable = "KELVARIN_EXPECTED_TITLE";

} // namespace

class TstKelvarinApplication : public QObject
{
    Q_OBJECT

private slots:
    void init() { MessageBox::setTestMode(true); }
    void cleanup() { MessageBox::setTestMode(false); }

    void titleRule_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");

        QTest::newRow("windows name") << "Kelvarin.exe"
                                      << "Kelvarin";
        QTest::newRow("all capitals") << "KELVARIN.EXE"
                                      << "Kelvarin";
        QTest::newRow("no extension") << "kelvarin"
                                      << "kelvarin";
        QTest::newRow("first letter kept small") << "kELVARIN.exe"
                                                 << "kelvarin";
        QTest::newRow("up to the first dot") << "Kel.Var.In.exe"
                                             << "Kel";
        QTest::newRow("digits and signs") << "SERVIDOR-KELVARIN_2.exe"
                                          << "Servidor-kelvarin_2";
        QTest::newRow("first character a digit") << "1KELVARIN"
                                                 << "1kelvarin";
        QTest::newRow("accented letters") << "ÉSTAÇÃO.exe"
                                          << "Éstação";
        QTest::newRow("one letter") << "K.exe"
                                    << "K";
        QTest::newRow("starts with a dot") << ".Kelvarin"
                                           << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void titleRule()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QCOMPARE(KelvarinApplication::titleFor(fileName), title);
    }

    // Runs in a renamed copy of this test program (see titleComesFromTheExecutableName).
    void titleOfThisProgram()
    {
        const QByteArray expected = qgetenv(kExpectedTitleVariable);
        if (expected.isEmpty())
            QCOMPARE(KelvarinApplication::title(), QStringLiteral("tst_kelvarinapplication"));
        else
            QCOMPARE(KelvarinApplication::title(), QString::fromUtf8(expected));
    }

    void titleComesFromTheExecutableName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("KELVARIN.Servidor.bin"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kExpectedTitleVariable), QStringLiteral("Kelvarin"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(copy, { QStringLiteral("titleOfThisProgram") });
        QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput().constData());
    }

    void guardedReportsTheErrorsOwnText_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("core error") << 0 << QStringLiteral("unable to open database file: não");
        QTest::newRow("standard exception") << 1 << QStringLiteral("vector::_M_range_check");
        QTest::newRow("anything else") << 2 << QStringLiteral("Unknown error");
    }
    void guardedReportsTheErrorsOwnText()
    {
        QFETCH(int, which);
        QFETCH(QString, text);

        int ran = 0;
        bool after = false;
        KelvarinApplication::guarded([&] {
            ++ran;
            if (which == 0)
                throw CoreError(text);
            if (which == 1)
                throw std::out_of_range(text.toStdString());
            throw 42;
            after = true;
        });
        QCOMPARE(ran, 1);
        QVERIFY(!after);
        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
        QCOMPARE(shown[0].caption, AppTitle::caption());
        QCOMPARE(shown[0].text, text);
    }

    void guardedHandlerThatSucceedsShowsNothing()
    {
        int ran = 0;
        KelvarinApplication::guarded([&] { ++ran; });
        QCOMPARE(ran, 1);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void anEscapedErrorIsReportedAndTheEventLoopGoesOn()
    {
        ThrowingObject object;
        QCoreApplication::postEvent(&object, new QEvent(ThrowingObject::type()));
        bool later = false;
        QTimer::singleShot(0, this, [&] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, 10000);
        QCOMPARE(MessageBox::shown().at(0).text, QStringLiteral("database is locked"));
        QCOMPARE(MessageBox::shown().at(0).caption, AppTitle::caption());

        // A direct send comes back to the sender as not handled, with the report made.
        MessageBox::clearShown();
        QEvent direct(ThrowingObject::type());
        QVERIFY(!QCoreApplication::sendEvent(&object, &direct));
        QCOMPARE(MessageBox::shown().size(), 1);
    }
};

// The program's own application object, so its notify() is the one under test.
int main(int argc, char** argv)
{
    KelvarinApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TstKelvarinApplication test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kelvarinapplication.moc"
