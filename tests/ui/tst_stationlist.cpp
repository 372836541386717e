// SPDX-License-Identifier: GPL-3.0-or-later
// The console's station list as the operator sees it: the same columns, widths, texts and pictures as a
// list of items made row by row, pixel for pixel, whatever the presence of each row; the pictures per
// presence; the widths kept over a reload.

#include "core/Station.h"
#include "service/ConsoleService.h"
#include "service/StationModel.h"
#include "support/console/ConsoleFixture.h"
#include "ui/Skin.h"
#include "ui/StationListDelegate.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QtTest>
#include <memory>

namespace {

const QString kSala01 = QStringLiteral("SALA01");
const QString kSala02 = QStringLiteral("SALA02");
const QString kSala03 = QStringLiteral("SALA03");

// A list of items set up as the console's list is meant to look: the picture of each row set on the row.
std::unique_ptr<QTreeWidget> itemList(const TfrmInicial& console)
{
    auto list = std::make_unique<QTreeWidget>();
    list->setFont(Skin::font(8));
    list->setFixedSize(console.listEstacoes()->size());
    list->setColumnCount(5);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setIndentation(0);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setIconSize(QSize(16, 16));
    list->setAllColumnsShowFocus(true);
    QPalette white = list->palette();
    white.setColor(QPalette::Base, Qt::white);
    list->setPalette(white);
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(23);
    header->resizeSection(0, 23);
    for (int column = 2; column <= 4; ++column)
        header->resizeSection(column, 95);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int row = 0; row < console.rowCount(); ++row) {
        auto* item = new QTreeWidgetItem(list.get());
        for (int column = 1; column <= 4; ++column)
            item->setText(column, console.rowText(row, TfrmInicial::Column(column)));
        item->setIcon(0, QIcon(QStringLiteral(":/icons/monitor-%1.svg").arg(console.rowIcon(row))));
    }
    return list;
}

QList<int> sectionSizes(const QHeaderView* header)
{
    QList<int> sizes;
    for (int column = 0; column < header->count(); ++column)
        sizes << header->sectionSize(column);
    return sizes;
}

} // namespace

class TstStationList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void columnsAndHeaderAsDesigned();
    void looksLikeAListOfItems();
    void pictureOfEachPresence_data();
    void pictureOfEachPresence();
    void everythingIsReadThroughTheProxy();

private:
    // Three rows: SALA01 with its agent here, SALA02 with its agent at another console, SALA03 without.
    void openWithEachPresence();

    std::unique_ptr<ConsoleFixture> m_fixture;
};

void TstStationList::initTestCase()
{
    Skin::apply(*qApp);
}

void TstStationList::init()
{
    m_fixture = std::make_unique<ConsoleFixture>();
}

void TstStationList::cleanup()
{
    m_fixture.reset();
}

void TstStationList::openWithEachPresence()
{
    m_fixture->addStation(kSala01, QStringLiteral("127.0.0.41"), QStringLiteral("00AA00000041"));
    const int sala02 = m_fixture->addStation(kSala02, QStringLiteral("127.0.0.42"));
    m_fixture->addStation(kSala03, QStringLiteral("127.0.0.43"), QStringLiteral("00AA00000043"));
    QCOMPARE(m_fixture->open(), QString());
    QVERIFY(m_fixture->connectAgent(QStringLiteral("127.0.0.41")));
    // What the sharing says when another console holds the agent.
    emit m_fixture->console().service()->elsewhereChanged({ sala02 });
    QTRY_COMPARE(m_fixture->icon(kSala01), TfrmInicial::kIconConnected);
    QTRY_COMPARE(m_fixture->icon(kSala02), TfrmInicial::kIconElsewhere);
    QCOMPARE(m_fixture->icon(kSala03), TfrmInicial::kIconNoAgent);
}

void TstStationList::columnsAndHeaderAsDesigned()
{
    openWithEachPresence();
    TfrmInicial& console = m_fixture->console();
    QTreeView* list = console.listEstacoes();
    QCOMPARE(list->model()->columnCount(), 5);
    QVERIFY(list->isHeaderHidden());
    QVERIFY(!list->rootIsDecorated());
    QCOMPARE(list->indentation(), 0);
    QVERIFY(list->uniformRowHeights());
    QVERIFY(list->allColumnsShowFocus());
    QCOMPARE(list->iconSize(), QSize(16, 16));
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);
    QStringList header;
    for (int column = 0; column < 5; ++column)
        header << list->model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(header,
        (QStringList { QString(), QStringLiteral("Nome"), QStringLiteral("Host"), QStringLiteral("Ip"),
            QStringLiteral("Mac Adress") }));
    // The icon column and the three address columns fixed, the name taking what is left.
    const QList<int> sizes = sectionSizes(list->header());
    QCOMPARE(sizes.size(), 5);
    QCOMPARE(sizes.at(0), 23);
    QCOMPARE(sizes.mid(2), (QList<int> { 95, 95, 95 }));
    QCOMPARE(sizes.at(1), list->viewport()->width() - 23 - 3 * 95);
    QCOMPARE(list->header()->sectionResizeMode(1), QHeaderView::Stretch);
    for (int column : { 0, 2, 3, 4 })
        QCOMPARE(list->header()->sectionResizeMode(column), QHeaderView::Fixed);

    // The rows in the register's order, and a reload keeps every width.
    QCOMPARE(m_fixture->listedRows(),
        (QStringList { QStringLiteral("SALA01|sala01|127.0.0.41|00AA00000041"),
            QStringLiteral("SALA02|sala02|127.0.0.42|"),
            QStringLiteral("SALA03|sala03|127.0.0.43|00AA00000043") }));
    QCOMPARE(m_fixture->listedRows(), ConsoleFixture::storedRows());
    console.ListaEstacoes();
    QCOMPARE(console.rowCount(), 3);
    QCOMPARE(sectionSizes(list->header()), sizes);
}

void TstStationList::looksLikeAListOfItems()
{
    openWithEachPresence();
    TfrmInicial& console = m_fixture->console();
    QTreeView* list = console.listEstacoes();
    const std::unique_ptr<QTreeWidget> items = itemList(console);
    // Laid out as a shown widget is, but never on the screen (nor the active window, as the console
    // here is not).
    items->setAttribute(Qt::WA_DontShowOnScreen);
    items->show();
    QCOMPARE(items->viewport()->size(), list->viewport()->size());
    QCOMPARE(sectionSizes(list->header()), sectionSizes(items->header()));
    QCOMPARE(list->visualRect(console.rowIndex(2, TfrmInicial::ColMac)),
        items->visualRect(items->model()->index(2, 4)));
    const QImage drawn = list->viewport()->grab().toImage();
    QCOMPARE(drawn, items->viewport()->grab().toImage());

    // A highlighted row too: the picture in its selected mode, the row in the highlight's colours.
    console.setFocusedRow(1);
    items->setCurrentItem(items->topLevelItem(1));
    QCOMPARE(list->viewport()->grab().toImage(), items->viewport()->grab().toImage());
    QVERIFY(list->viewport()->grab().toImage() != drawn);
}

void TstStationList::pictureOfEachPresence_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("icon");
    QTest::newRow("agent here") << kSala01 << 1;
    QTest::newRow("agent at another console") << kSala02 << 5;
    QTest::newRow("no agent") << kSala03 << 4;
}

void TstStationList::pictureOfEachPresence()
{
    QFETCH(QString, nome);
    QFETCH(int, icon);
    openWithEachPresence();
    TfrmInicial& console = m_fixture->console();
    const int row = m_fixture->row(nome);
    QCOMPARE(console.rowIcon(row), icon);
    QStyleOptionViewItem base;
    base.decorationSize = console.listEstacoes()->iconSize();
    base.state = QStyle::State_Enabled;
    const QStyleOptionViewItem option = console.listDelegate()->optionFor(base, console.rowIndex(row));
    QVERIFY(option.features & QStyleOptionViewItem::HasDecoration);
    QCOMPARE(option.decorationSize, QSize(16, 16));
    const QImage expected
        = QIcon(QStringLiteral(":/icons/monitor-%1.svg").arg(icon)).pixmap(16, 16).toImage();
    QVERIFY(!expected.isNull());
    QCOMPARE(option.icon.pixmap(16, 16).toImage(), expected);
    // The other columns carry no picture.
    const QStyleOptionViewItem text
        = console.listDelegate()->optionFor(base, console.rowIndex(row, TfrmInicial::ColNome));
    QVERIFY(!(text.features & QStyleOptionViewItem::HasDecoration));
    QCOMPARE(text.text, nome);
}

void TstStationList::everythingIsReadThroughTheProxy()
{
    openWithEachPresence();
    TfrmInicial& console = m_fixture->console();
    QTreeView* list = console.listEstacoes();
    QCOMPARE(list->model(), static_cast<QAbstractItemModel*>(console.stationProxy()));
    QCOMPARE(console.stationProxy()->sourceModel(), static_cast<QAbstractItemModel*>(console.stationModel()));
    // No search nor sorting yet: the proxy shows the model's rows in its order.
    QCOMPARE(console.stationProxy()->rowCount(), console.stationModel()->rowCount());
    for (int row = 0; row < console.rowCount(); ++row)
        QCOMPARE(console.stationProxy()->mapToSource(console.rowIndex(row)).row(), row);

    // The highlighted rows are what commands act on, read through the proxy's rows.
    m_fixture->focus(kSala03);
    m_fixture->highlight(kSala01);
    QCOMPARE(console.highlightedRows(), (QList<int> { 0, 2 }));
    QStringList names;
    for (const Station& station : console.selectedStations())
        names << station.nome;
    QCOMPARE(names, (QStringList { kSala01, kSala03 }));
    QCOMPARE(m_fixture->focusedName(), kSala03);
}

QTEST_MAIN(TstStationList)
#include "tst_stationlist.moc"
