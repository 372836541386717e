// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A console offscreen on a temporary register with its agent link on loopback, and the helpers its tests
// share.

#include "core/Station.h"
#include "service/ConsoleOptions.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/TempDatabase.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TfrmEstacoes;
class TfrmInicial;

class ConsoleFixture
{
public:
    // How long a MAC capture of the fixture's console waits for its reply.
    static constexpr qint64 kMacReplyTimeoutMs = 3000;
    // A new register (tables and config row) with the connection type given; boxes in test mode.
    explicit ConsoleFixture(const QString& tipoConex = QStringLiteral("IP"));
    // On the database in folder, made and owned by someone else (a parent test process): nothing is
    // created or changed before the console opens it; database() must not be asked for.
    static std::unique_ptr<ConsoleFixture> onFolder(const QString& folder);
    ~ConsoleFixture();

    // Adds a station straight to the register (name in lower case as its host, known to the
    // resolver for ip), in the room given (none when empty); returns its COD.
    int addStation(const QString& nome, const QString& ip, const QString& mac = QString(),
        const QString& sala = QString());

    // Options for the console: agent link on loopback, port 0 unless set, the fake resolver.
    ConsoleOptions options;
    // Makes the console and runs its creation step; an error of the step is returned, not thrown.
    QString open();
    // The console, made from the options at the first call, its creation step left to the test.
    TfrmInicial& make();
    TfrmInicial& console() const { return *m_console; }
    // The station register window on the console's register, made at the first call and tied to the
    // console as start-up ties it.
    TfrmEstacoes& registryWindow();
    // The window and the console go and the database is closed (as when the program ends); open()
    // makes them anew on the same folder.
    void close();

    // Rows by Nome text (their place in the list, -1 for none), their texts and icons, focus and
    // selection as a click gives them.
    int rowCount() const;
    int row(const QString& nome) const;
    // A column's text of the row (TfrmInicial::Column); empty for no such row.
    QString text(const QString& nome, int column) const;
    int icon(const QString& nome) const;
    void focus(const QString& nome) const;
    // Highlights the row besides those highlighted; the focus stays where it is.
    void highlight(const QString& nome) const;
    bool isHighlighted(const QString& nome) const;
    // The Nome of the focused row; empty for none.
    QString focusedName() const;
    // The names of the rows the list shows, top first (the search, the room and the order applied).
    QStringList shownNames() const;
    // The status bar's counts as shown.
    QString countsShown() const;
    // Every row as "NOME|HOST|IP|MAC", in list order.
    QStringList listedRows() const;
    // The names the console lists, sorted.
    QStringList listedNames() const;
    // Every active station of the register in the same form, in its order.
    static QStringList storedRows();
    QStringList logLines(const QString& startingWith = QString()) const;
    // The text of every box shown so far, joined by " / " (for failure messages).
    static QString shownTexts();

    // A loopback client from source connected to the console's agent port (nullptr on failure).
    LoopbackClient* connectAgent(const QString& source);

    TempDatabase& database() { return *m_db; }
    FakeResolver& resolver() { return m_resolver; }

private:
    struct OnFolder
    {
    };
    ConsoleFixture(OnFolder, const QString& folder);
    void setUp();

    std::unique_ptr<TempDatabase> m_db;
    FakeResolver m_resolver;
    std::unique_ptr<TfrmInicial> m_console;
    std::unique_ptr<TfrmEstacoes> m_registry;
    std::vector<std::unique_ptr<LoopbackClient>> m_agents;
};
