// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConsoleArguments.h"

#include "KelvarinVersion.h"

#include <QCommandLineParser>
#include <QPair>

#include <functional>

namespace {

const QString kProgram = QStringLiteral("kelvarin");

// Every option of the console, once: the parser, --help and so the manual page come from here.
struct Switch
{
    QStringList names;
    QString valueName; // empty: a flag
    QString description;
    std::function<void(ConsoleOptions&, quint16)> setPort; // null: no port value
    std::function<void(ConsoleOptions&)> setFlag; // a flag that changes the options
};

const QList<Switch>& switches()
{
    static const QList<Switch> table {
        { { QStringLiteral("agent-port") }, QStringLiteral("PORTA"),
            QStringLiteral("a porta TCP em que os agentes se conectam (padrão 200)"),
            [](ConsoleOptions& options, quint16 port) { options.agentPort = port; }, nullptr },
        { { QStringLiteral("agent-tls-port") }, QStringLiteral("PORTA"),
            QStringLiteral("a porta TLS dos agentes confiáveis; vale mais que a configuração PORTATLS "
                           "(padrão 201)"),
            [](ConsoleOptions& options, quint16 port) { options.agentTlsPort = port; }, nullptr },
        { { QStringLiteral("sem-sondagem") }, QString(),
            QStringLiteral("não sonda as estações sem agente (portas TCP e tabela de vizinhos)"), nullptr,
            [](ConsoleOptions& options) { options.probePresence = false; } },
        { { QStringLiteral("h"), QStringLiteral("help") }, QString(),
            QStringLiteral("mostra esta ajuda e sai"), nullptr, nullptr },
        { { QStringLiteral("V"), QStringLiteral("version") }, QString(),
            QStringLiteral("mostra a versão e sai"), nullptr, nullptr },
    };
    return table;
}

// Qt's own options for every graphical program, which the application object reads from the
// same command line: passed over here, not refused. true: the option takes a value.
const QList<QPair<QString, bool>>& qtOptions()
{
    static const QList<QPair<QString, bool>> table {
        { QStringLiteral("platform"), true },
        { QStringLiteral("platformpluginpath"), true },
        { QStringLiteral("platformtheme"), true },
        { QStringLiteral("plugin"), true },
        { QStringLiteral("qwindowgeometry"), true },
        { QStringLiteral("qwindowicon"), true },
        { QStringLiteral("qwindowtitle"), true },
        { QStringLiteral("session"), true },
        { QStringLiteral("display"), true },
        { QStringLiteral("geometry"), true },
        { QStringLiteral("style"), true },
        { QStringLiteral("stylesheet"), true },
        { QStringLiteral("qmljsdebugger"), true },
        { QStringLiteral("reverse"), false },
        { QStringLiteral("widgetcount"), false },
        { QStringLiteral("nograb"), false },
        { QStringLiteral("dograb"), false },
        { QStringLiteral("sync"), false },
    };
    return table;
}

// The arguments without Qt's own options and their values.
QStringList withoutQtOptions(const QStringList& arguments)
{
    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        bool isQt = false;
        if (i > 0 && argument.startsWith(QLatin1Char('-'))) {
            const QString bare = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
            for (const auto& [name, takesValue] : qtOptions()) {
                if (bare == name) {
                    isQt = true;
                    if (takesValue)
                        ++i; // its value
                    break;
                }
                if (takesValue && bare.startsWith(name + QLatin1Char('='))) {
                    isQt = true;
                    break;
                }
            }
        }
        if (!isQt)
            kept.append(argument);
    }
    return kept;
}

QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

QStringList ConsoleArguments::fromArgv(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString ConsoleArguments::helpText()
{
    QStringList lines { QStringLiteral("Uso: kelvarin [OPÇÃO]..."), QString(),
        QStringLiteral("O console do Kelvarin: o cadastro das estações do escritório, o Wake-on-LAN e os "
                       "comandos"),
        QStringLiteral("(reiniciar, desligar, capturar o MAC) que os agentes das estações executam."),
        QStringLiteral("Roda uma cópia por usuário na máquina: uma segunda cópia traz a janela da primeira"),
        QStringLiteral("para a frente e termina."), QString(), QStringLiteral("Opções:") };
    for (const Switch& option : switches()) {
        QStringList names;
        for (const QString& name : option.names)
            names.append(dashed(name));
        QString left = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.valueName.isEmpty())
            left += QLatin1Char(' ') + option.valueName;
        if (left.size() < 26)
            lines.append(left.leftJustified(26) + option.description);
        else
            lines << left << QString(26, QLatin1Char(' ')) + option.description;
    }
    lines << QString()
          << QStringLiteral("Aceita também as opções do Qt para programas gráficos (-platform, -display, "
                            "-style...).")
          << QString()
          << QStringLiteral("Saída: 0 quando o console termina ou outra cópia atendeu; 1 quando "
                            "não pôde iniciar;")
          << QStringLiteral("2 quando a linha de comando está errada.");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

ConsoleArguments::Outcome ConsoleArguments::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    QList<QCommandLineOption> options;
    for (const Switch& option : switches()) {
        options.append(QCommandLineOption(option.names, option.description, option.valueName));
        parser.addOption(options.last());
    }
    auto fail = [this](const QString& text) {
        m_message = kProgram + QStringLiteral(": ") + text + QStringLiteral("\nVeja: kelvarin --help");
        return Outcome::Error;
    };
    if (!parser.parse(withoutQtOptions(arguments))) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return fail(QStringLiteral("opção desconhecida: %1").arg(dashed(unknown.first())));
        // The parser's only other complaint: an option that takes a value ends the line.
        for (const Switch& option : switches()) {
            if (!option.valueName.isEmpty() && arguments.size() > 1
                && arguments.last() == dashed(option.names.first()))
                return fail(QStringLiteral("%1 precisa de um valor (%2)")
                                .arg(dashed(option.names.first()), option.valueName));
        }
        return fail(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("argumento inesperado: %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(QStringLiteral("help"))) {
        m_message = helpText();
        return Outcome::Help;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        m_message = kProgram + QLatin1Char(' ') + QStringLiteral(KELVARIN_VERSION) + QLatin1Char('\n');
        return Outcome::Version;
    }
    // The console's own program probes the stations without an agent unless told not to.
    m_options.probePresence = true;
    for (int i = 0; i < switches().size(); ++i) {
        const Switch& option = switches().at(i);
        if (option.setFlag && parser.isSet(options.at(i)))
            option.setFlag(m_options);
        if (!option.setPort || !parser.isSet(options.at(i)))
            continue;
        const QString value = parser.value(options.at(i));
        bool ok = false;
        const uint port = value.toUInt(&ok);
        if (!ok || port > 65535)
            return fail(QStringLiteral("%1 espera um número de porta de 0 a 65535, não \"%2\"")
                            .arg(dashed(option.names.first()), value));
        option.setPort(m_options, quint16(port));
    }
    return Outcome::Run;
}
