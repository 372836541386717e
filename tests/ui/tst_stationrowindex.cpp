// The row index of the agent link: the first row in list order, only a-z folded for hosts,
// and every change of the list's rows seen before the next look-up.

#include "ui/StationRowIndex.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QtTest>

#include <memory>

namespace {

constexpr int kIcon = 0;
constexpr int kNome = 1;
constexpr int kHost = 2;
constexpr int kIp = 3;

QTreeWidgetItem* makeRow(const QString& nome, const QString& host, const QString& ip)
{
    auto* row = new QTreeWidgetItem;
    row->setText(kNome, nome);
    row->setText(kHost, host);
    row->setText(kIp, ip);
    return row;
}

QString nomeOf(const QTreeWidgetItem* row)
{
    return row ? row->text(kNome) : QStringLiteral("<none>");
}

} // namespace

class tst_StationRowIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRowInListOrder_data();
    void firstRowInListOrder();
    void emptyListFindsNothing();
    void reloadIsSeen();
    void changesOfTheRowsAreSeen_data();
    void changesOfTheRowsAreSeen();
    void iconChangesKeepTheAnswers();

private:
    void fill(const QList<QStringList>& rows);

    std::unique_ptr<QTreeWidget> m_list;
    std::unique_ptr<StationRowIndex> m_index;
};

void tst_StationRowIndex::init()
{
    m_list = std::make_unique<QTreeWidget>();
    m_list->setColumnCount(5);
    m_index = std::make_unique<StationRowIndex>(m_list.get(), kIp, kHost);
}

void tst_StationRowIndex::cleanup()
{
    m_index.reset();
    m_list.reset();
}

void tst_StationRowIndex::fill(const QList<QStringList>& rows)
{
    // As the console's reload does it: everything out, then all rows in one go.
    m_list->clear();
    QList<QTreeWidgetItem*> items;
    for (const QStringList& row : rows)
        items.append(makeRow(row.at(0), row.at(1), row.at(2)));
    m_list->addTopLevelItems(items);
}

void tst_StationRowIndex::firstRowInListOrder_data()
{
    QTest::addColumn<bool>("byHost");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::addRow("ip, unique") << false << QStringLiteral("127.0.0.3") << QStringLiteral("C");
    QTest::addRow("ip, twice: the first") << false << QStringLiteral("127.0.0.2") << QStringLiteral("A");
    QTest::addRow("ip, exact only: no blanks")
        << false << QStringLiteral(" 127.0.0.3") << QStringLiteral("<none>");
    QTest::addRow("ip, exact only: no leading zeros")
        << false << QStringLiteral("127.0.0.03") << QStringLiteral("<none>");
    QTest::addRow("ip, empty text matches an empty Ip") << false << QString() << QStringLiteral("E");
    QTest::addRow("host, letter case ignored") << true << QStringLiteral("Estacao-B") << QStringLiteral("B");
    QTest::addRow("host, twice in other cases: the first")
        << true << QStringLiteral("alfa") << QStringLiteral("A");
    QTest::addRow("host, only a-z folded") << true << QStringLiteral("ação") << QStringLiteral("<none>");
    QTest::addRow("host, same non-ASCII letters") << true << QStringLiteral("aÇÃo") << QStringLiteral("D");
    QTest::addRow("host, short name is no match")
        << true << QStringLiteral("estacao") << QStringLiteral("<none>");
    QTest::addRow("host, empty name matches an empty Host") << true << QString() << QStringLiteral("E");
}

void tst_StationRowIndex::firstRowInListOrder()
{
    QFETCH(bool, byHost);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    fill({ { QStringLiteral("A"), QStringLiteral("alfa"), QStringLiteral("127.0.0.2") },
        { QStringLiteral("B"), QStringLiteral("ESTACAO-b"), QStringLiteral("127.0.0.2") },
        { QStringLiteral("C"), QStringLiteral("ALFA"), QStringLiteral("127.0.0.3") },
        { QStringLiteral("D"), QStringLiteral("AÇÃO"), QStringLiteral("127.0.0.4") },
        { QStringLiteral("E"), QString(), QString() }, { QStringLiteral("F"), QString(), QString() } });
    QTreeWidgetItem* found = byHost ? m_index->firstByHost(key) : m_index->firstByIp(key);
    QCOMPARE(nomeOf(found), expected);
}

void tst_StationRowIndex::emptyListFindsNothing()
{
    QVERIFY(!m_index->firstByIp(QStringLiteral("127.0.0.2")));
    QVERIFY(!m_index->firstByHost(QString()));
}

void tst_StationRowIndex::reloadIsSeen()
{
    fill({ { QStringLiteral("A"), QStringLiteral("alfa"), QStringLiteral("127.0.0.2") } });
    QCOMPARE(nomeOf(m_index->firstByIp(QStringLiteral("127.0.0.2"))), QStringLiteral("A"));
    fill({ { QStringLiteral("B"), QStringLiteral("beta"), QStringLiteral("127.0.0.3") },
        { QStringLiteral("A2"), QStringLiteral("alfa"), QStringLiteral("127.0.0.2") } });
    QCOMPARE(nomeOf(m_index->firstByIp(QStringLiteral("127.0.0.2"))), QStringLiteral("A2"));
    QCOMPARE(nomeOf(m_index->firstByHost(QStringLiteral("BETA"))), QStringLiteral("B"));
    QCOMPARE(m_index->firstByIp(QStringLiteral("127.0.0.2")), m_list->topLevelItem(1));
    m_list->clear();
    QVERIFY(!m_index->firstByIp(QStringLiteral("127.0.0.2")));
}

void tst_StationRowIndex::changesOfTheRowsAreSeen_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("expectedByIp");
    QTest::addColumn<QString>("expectedByHost");
    // Rows A (alfa, .2), B (beta, .2), C (gama, .3); asked for .2 and "GAMA".
    QTest::addRow("nothing") << 0 << QStringLiteral("A") << QStringLiteral("C");
    QTest::addRow("a row put in front") << 1 << QStringLiteral("Z") << QStringLiteral("Z");
    QTest::addRow("the first match taken out") << 2 << QStringLiteral("B") << QStringLiteral("C");
    QTest::addRow("its Ip text changed") << 3 << QStringLiteral("B") << QStringLiteral("C");
    QTest::addRow("another row's Host text changed") << 4 << QStringLiteral("A") << QStringLiteral("A");
    QTest::addRow("the list sorted by name, descending") << 5 << QStringLiteral("B") << QStringLiteral("C");
}

void tst_StationRowIndex::changesOfTheRowsAreSeen()
{
    QFETCH(int, change);
    QFETCH(QString, expectedByIp);
    QFETCH(QString, expectedByHost);
    fill({ { QStringLiteral("A"), QStringLiteral("alfa"), QStringLiteral("127.0.0.2") },
        { QStringLiteral("B"), QStringLiteral("beta"), QStringLiteral("127.0.0.2") },
        { QStringLiteral("C"), QStringLiteral("gama"), QStringLiteral("127.0.0.3") } });
    // Asked once first, so each change has to reach an index that is already built.
    QCOMPARE(nomeOf(m_index->firstByIp(QStringLiteral("127.0.0.2"))), QStringLiteral("A"));
    QCOMPARE(nomeOf(m_index->firstByHost(QStringLiteral("GAMA"))), QStringLiteral("C"));

    std::unique_ptr<QTreeWidgetItem> taken;
    switch (change) {
    case 1:
        m_list->insertTopLevelItem(
            0, makeRow(QStringLiteral("Z"), QStringLiteral("Gama"), QStringLiteral("127.0.0.2")));
        break;
    case 2:
        taken.reset(m_list->takeTopLevelItem(0));
        break;
    case 3:
        m_list->topLevelItem(0)->setText(kIp, QStringLiteral("127.0.0.9"));
        break;
    case 4:
        m_list->topLevelItem(0)->setText(kHost, QStringLiteral("gama"));
        break;
    case 5:
        m_list->sortItems(kNome, Qt::DescendingOrder);
        break;
    default:
        break;
    }
    QCOMPARE(nomeOf(m_index->firstByIp(QStringLiteral("127.0.0.2"))), expectedByIp);
    QCOMPARE(nomeOf(m_index->firstByHost(QStringLiteral("GAMA"))), expectedByHost);
}

void tst_StationRowIndex::iconChangesKeepTheAnswers()
{
    fill({ { QStringLiteral("A"), QStringLiteral("alfa"), QStringLiteral("127.0.0.2") },
        { QStringLiteral("B"), QStringLiteral("beta"), QStringLiteral("127.0.0.3") } });
    QTreeWidgetItem* b = m_index->firstByIp(QStringLiteral("127.0.0.3"));
    QCOMPARE(nomeOf(b), QStringLiteral("B"));
    // As the matching marks a row: its icon index and picture in column 0.
    b->setData(kIcon, Qt::UserRole, 1);
    b->setIcon(kIcon, QIcon());
    QCOMPARE(m_index->firstByIp(QStringLiteral("127.0.0.3")), b);
    QCOMPARE(nomeOf(m_index->firstByHost(QStringLiteral("ALFA"))), QStringLiteral("A"));
}

QTEST_MAIN(tst_StationRowIndex)
#include "tst_stationrowindex.moc"
