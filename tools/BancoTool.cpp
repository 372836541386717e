// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/BancoTool.h"

#include "core/CoreError.h"
#include "core/CountText.h"
#include "data/AgentTlsPortSetting.h"
#include "data/ApiSettings.h"
#include "data/AuditLog.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "data/PostgresEngine.h"
#include "data/SiteToken.h"
#include "data/SqlFailure.h"
#include "data/StationKeys.h"
#include "data/StationStore.h"
#include "data/WakeSettings.h"
#include "data/WriteTransaction.h"
#include "net/ServerIdentity.h"
#include "picture/SplashPicture.h"
#include "service/CommandSocket.h"
#include "tools/ConsoleClient.h"
#include "tools/CsvExport.h"
#include "tools/CsvImport.h"
#include "tools/PlanCommand.h"
#include "tools/RegisterHolders.h"
#include "tools/RegisterMigration.h"
#include "tools/RelayCommand.h"
#include "tools/ServerSecrets.h"
#include "tools/WakeCommand.h"

#include "KelvarinVersion.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <algorithm>
#include <tuple>
#include <utility>

namespace {

const QString kProgram = QStringLiteral("kelvarin-banco");

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A folder in the user's home as ~/...: the help reads the same for every user, and so does the
// man page made from it.
QString homeShort(const QString& path)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + native(path.mid(home.size()));
    return native(path);
}

// Texts in the table stay on one line whatever the register holds.
QString printable(const QString& text)
{
    // Looked at first without a copy: nearly every text has nothing to replace. The control
    // characters (Unicode's Cc) are exactly U+0000-U+001F and U+007F-U+009F.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) {
            const char16_t u = c.unicode();
            return u < 0x20 || (u >= 0x7F && u <= 0x9F);
        }))
        return text;
    QString shown = text;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return shown;
}

QString padded(const QString& text, int width)
{
    return text + QString(qMax(0, width - StationStore::textWidth(text)), QLatin1Char(' '));
}

void printTable(QTextStream& out, const QVector<Station>& stations)
{
    if (stations.isEmpty()) {
        out << "  (nenhuma)\n";
        return;
    }
    // The room column only when some station has a room: a register without rooms lists as it always did.
    const bool withSala = std::any_of(
        stations.cbegin(), stations.cend(), [](const Station& station) { return !station.sala.isEmpty(); });
    QStringList headers { QStringLiteral("COD"), QStringLiteral("NOME"), QStringLiteral("HOST"),
        QStringLiteral("IP"), QStringLiteral("MACADRESS") };
    if (withSala)
        headers.append(QStringLiteral("SALA"));
    QList<QStringList> rows;
    for (const Station& s : stations) {
        rows.append({ QString::number(s.cod), printable(s.nome), printable(s.host), printable(s.ip),
            printable(s.macAdress) });
        if (withSala)
            rows.last().append(printable(s.sala));
    }
    QVector<int> widths;
    for (const QString& header : headers)
        widths.append(header.size());
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], StationStore::textWidth(row.at(i)));
    }
    auto printRow = [&](const QStringList& cells) {
        QString line = QStringLiteral("  ");
        for (int i = 0; i < cells.size(); ++i)
            line += i + 1 < cells.size() ? padded(cells.at(i), widths[i] + 2) : cells.at(i);
        out << line << '\n';
    };
    printRow(headers);
    QStringList rule;
    for (int width : widths)
        rule.append(QString(width, QLatin1Char('-')));
    printRow(rule);
    for (const QStringList& row : rows)
        printRow(row);
}

bool readWholeFile(const QString& path, QByteArray& bytes, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("não foi possível ler %1: %2").arg(native(path), file.errorString());
        return false;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("não foi possível ler %1: %2").arg(native(path), file.errorString());
        return false;
    }
    return true;
}

// Empty when only the owner can read the file; otherwise what the operator should know and do.
QString readableByOthersWarning(const QString& file)
{
    const QFile::Permissions permissions = QFileInfo(file).permissions();
    if (!(permissions & (QFile::ReadGroup | QFile::ReadOther)))
        return QString();
    const int mode
        = ((int(permissions) >> 12 & 7) << 6) | ((int(permissions) >> 4 & 7) << 3) | (int(permissions) & 7);
    return QStringLiteral(
        "aviso: o banco de dados %1 pode ser lido por outros usuários (permissões %2), e ele "
        "guarda a senha do pacote mágico; para corrigir: chmod 600 %1")
        .arg(native(file), QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0')));
}

// Why the console would not show the picture at its start, or why it is too large to store;
// empty when it may be stored. The picture is read with the console's own reader, at the size
// the console reads it.
QString pictureRefusal(const QByteArray& bytes, SplashPicture::Kind type)
{
    try {
        const QSize size = SplashPicture::sizeOf(bytes, type);
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > SplashPicture::kMaxTakenPixels) {
            const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
            return QStringLiteral("a imagem tem %1 × %2 = %3 pixels; o máximo para a tela de abertura é "
                                  "50 megapixels (%4 pixels): reduza a imagem")
                .arg(size.width())
                .arg(size.height())
                .arg(brazil.toString(pixels), brazil.toString(SplashPicture::kMaxTakenPixels));
        }
    } catch (const CoreError& error) {
        return QStringLiteral("a tela de abertura não mostraria esta imagem: %1").arg(error.text());
    }
    return QString();
}

// A day as the operator writes it, AAAA-MM-DD or DD/MM/AAAA; an invalid date when it is neither.
QDate dayOf(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral("\\A(\\d{4})-(\\d{2})-(\\d{2})\\z"));
    static const QRegularExpression brazil(QStringLiteral("\\A(\\d{2})/(\\d{2})/(\\d{4})\\z"));
    const QString trimmed = text.trimmed();
    if (const QRegularExpressionMatch m = iso.match(trimmed); m.hasMatch())
        return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (const QRegularExpressionMatch m = brazil.match(trimmed); m.hasMatch())
        return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    return QDate();
}

const QStringList kEventColumns = { QStringLiteral("QUANDO"), QStringLiteral("CONSOLE"),
    QStringLiteral("USUARIO"), QStringLiteral("ORIGEM"), QStringLiteral("ACAO"), QStringLiteral("COD"),
    QStringLiteral("ESTACAO"), QStringLiteral("RESULTADO"), QStringLiteral("DETALHE") };

QStringList eventCells(const AuditEvent& event)
{
    return { event.whenUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), event.console,
        event.origin.user, AuditLog::originText(event.origin.kind), event.action,
        event.stationCod > 0 ? QString::number(event.stationCod) : QString(), event.stationName,
        event.outcome, event.detail };
}

} // namespace

BancoTool::BancoTool(QTextStream& out, QTextStream& err)
    : m_out(out)
    , m_err(err)
{
}

QString BancoTool::usage()
{
    return QStringLiteral(
        "Uso: kelvarin-banco [--banco PASTA] COMANDO [ARGUMENTO]\n"
        "\n"
        "Cria e mantém o banco de dados de estações do Kelvarin.\n"
        "\n"
        "Comandos:\n"
        "  init                cria a pasta, o banco, as tabelas e a linha de configuração\n"
        "                      (tipo de conexão \"IP\", sem imagem de abertura)\n"
        "  init --postgresql CONEXÃO\n"
        "                      cria as tabelas num servidor PostgreSQL e, na pasta, o arquivo\n"
        "                      %2 com a conexão (formato do libpq, sem senha:\n"
        "                      use ~/.pgpass ou PGPASSFILE); vários consoles usam o mesmo banco\n"
        "                      como membros do papel kelvarin_consoles, o único (além do dono\n"
        "                      das tabelas) com direitos sobre a tabela comandos\n"
        "  foto ARQUIVO        guarda a imagem da tela de abertura (JPEG ou BMP)\n"
        "  list                mostra a configuração e as estações ativas e excluídas\n"
        "  list --sala SALA    mostra só as estações da sala (letras maiúsculas ou minúsculas\n"
        "                      tanto faz)\n"
        "  import ARQUIVO.csv  inclui as estações de um arquivo CSV: todas ou nenhuma\n"
        "  export ARQUIVO.csv  grava as estações ativas num arquivo CSV\n"
        "  senha-wol           mostra a senha do pacote mágico (12 dígitos hexadecimais)\n"
        "  senha-wol HEX12     define a senha do pacote mágico\n"
        "  ligar NOME...       liga as estações pelo nome (Wake-on-LAN), a partir desta máquina:\n"
        "                      o pacote sai por todas as suas redes, nunca por um agente\n"
        "  ligar --todas       liga todas as estações ativas; sai com 1 se alguma falhou\n"
        "  ligar --verificar NOME... | --sala SALA | --todas\n"
        "                      pede ao console aberto deste banco que ligue as estações e espera\n"
        "                      cada uma subir (no máximo 10 minutos)\n"
        "  reiniciar NOME... | --sala SALA | --todas\n"
        "                      pede ao console aberto deste banco que reinicie as estações pelo\n"
        "                      agente de cada uma (no banco compartilhado, também pelos agentes\n"
        "                      de outros consoles); uma linha por estação\n"
        "  desligar NOME... | --sala SALA | --todas\n"
        "                      o mesmo, para desligar\n"
        "  capturar-mac NOME... | --sala SALA | --todas\n"
        "                      o mesmo, para o agente informar o Mac Adress\n"
        "  estado NOME... | --sala SALA | --todas\n"
        "                      mostra o que o console aberto sabe de cada estação (agente\n"
        "                      conectado, em outro console, ligada sem agente, sem resposta)\n"
        "  repeticoes-wol [N]  mostra ou define quantos pacotes cada \"Ligar\" envia (1 a 5,\n"
        "                      100 ms entre eles; padrão 1)\n"
        "  porta-wol [PORTA]   mostra ou define a porta UDP do pacote (padrão 2050)\n"
        "  porta-tls [PORTA]   mostra ou define a porta TLS dos agentes confiáveis (padrão 201)\n"
        "  prefixo-wol [N]     mostra ou define o tamanho da sub-rede de uma estação, para achar\n"
        "                      um agente na mesma rede (8 a 30; padrão 24)\n"
        "  espera-wol [S]      mostra ou define quantos segundos o console espera cada estação\n"
        "                      ligar depois de \"Ligar\" (10 a 3600; padrão 180)\n"
        "  migrar ORIGEM       copia um banco SQLite inteiro (pasta ou arquivo) para o banco\n"
        "                      PostgreSQL vazio da pasta\n"
        "  certificado         cria a chave e o certificado TLS do servidor na pasta do banco\n"
        "                      e mostra a impressão digital SHA-256 que os agentes fixam\n"
        "  certificado --mostrar\n"
        "                      mostra de novo a impressão digital do certificado\n"
        "  token               cria um novo token dos agentes confiáveis (substitui o anterior)\n"
        "                      e o mostra uma única vez; o banco guarda só o seu resumo\n"
        "  eventos             mostra o registro de auditoria (hora local): quem fez o quê, em que\n"
        "                      estação, de onde e com que resultado; filtros: --desde DATA,\n"
        "                      --ate DATA (AAAA-MM-DD ou DD/MM/AAAA, dias inteiros), --estacao NOME,\n"
        "                      --acao AÇÃO; --csv grava em CSV na saída padrão\n"
        "  operador add NOME [--salas S1,S2] [--admin]\n"
        "                      cadastra um operador e mostra o seu token uma única vez (o banco\n"
        "                      guarda só o seu resumo); ele comanda as estações das suas salas,\n"
        "                      e um administrador (--admin) todas, além do cadastro e da configuração\n"
        "  operador list       mostra os operadores, suas salas e quem é administrador\n"
        "  operador remove NOME\n"
        "                      remove o operador; o seu token deixa de valer\n"
        "  api                 mostra a porta da API HTTP (0: desligada, o padrão)\n"
        "  api porta N         liga a API HTTPS na porta N (com o certificado do servidor)\n"
        "  api desligar        desliga a API\n"
        "  api token-console sim|nao\n"
        "                      se o console pede o token de um operador ao abrir e age como\n"
        "                      ele (padrão: nao, o usuário local)\n"
        "  indices             acrescenta a um banco antigo os índices que impedem duas estações\n"
        "                      com o mesmo NOME, HOST, IP ou MACADRESS; antes mostra as repetidas\n"
        "                      e, havendo alguma, não altera nada (o init já os cria)\n"
        "%3"
        "\n"
        "Opções:\n"
        "  --banco PASTA       a pasta do banco de dados (padrão: %1)\n"
        "                      KELVARIN_BANCO=PASTA no ambiente faz o mesmo\n"
        "  --sala SALA         as estações ativas da sala, no lugar dos nomes\n"
        "  --todas             todas as estações ativas, no lugar dos nomes\n"
        "  --verificar         ligar: pelo console aberto, esperando cada estação subir\n"
        "  --codificacao windows-1252\n"
        "                      import: o CSV está em Windows-1252 (o padrão é UTF-8)\n"
        "  -h, --help          mostra esta ajuda\n"
        "  -V, --version       mostra a versão\n"
        "\n"
        "O CSV tem o cabeçalho NOME,HOST,IP,MACADRESS (ou NOME;HOST;IP;MACADRESS) e uma estação\n"
        "por linha, em UTF-8 (ou em Windows-1252, com --codificacao windows-1252). Uma quinta\n"
        "coluna SALA, opcional, dá a sala de cada estação (vazia para nenhuma); o export a\n"
        "escreve quando alguma estação tem sala.\n"
        "\n"
        "Saída: 0 deu certo; 1 alguma estação ou operação falhou; 2 linha de comando errada\n"
        "(também um nome de estação que o console não tem: nada é enviado); 3 nenhum console\n"
        "do Kelvarin aberto para este banco respondeu.\n")
        .arg(homeShort(Database::defaultFolder()), QString::fromLatin1(PostgresEngine::kConnectionFileName),
            PlanCommand::usage());
}

int BancoTool::fail(const QString& message, int code)
{
    m_err << kProgram << ": " << message << '\n';
    m_err.flush();
    return code;
}

QString BancoTool::folderText() const
{
    return native(m_folder);
}

int BancoTool::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption banco(QStringLiteral("banco"), QString(), QStringLiteral("PASTA"));
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("V"), QStringLiteral("version") });
    const QCommandLineOption postgresql(QStringLiteral("postgresql"), QString(), QStringLiteral("CONEXÃO"));
    const QCommandLineOption show(QStringLiteral("mostrar"));
    const QCommandLineOption todas(QStringLiteral("todas"));
    const QCommandLineOption sala(QStringLiteral("sala"), QString(), QStringLiteral("SALA"));
    const QCommandLineOption verificar(QStringLiteral("verificar"));
    const QCommandLineOption codificacao(
        QStringLiteral("codificacao"), QString(), QStringLiteral("CODIFICAÇÃO"));
    parser.addOption(todas);
    parser.addOption(sala);
    parser.addOption(verificar);
    parser.addOption(codificacao);
    parser.addOption(banco);
    parser.addOption(postgresql);
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(show);
    // operador add; its --salas is agenda add's option too.
    const QCommandLineOption admin(QStringLiteral("admin"));
    parser.addOption(admin);
    // eventos; and agenda add, whose --acao is the command planned as eventos' is the action looked for.
    const QCommandLineOption desde(QStringLiteral("desde"), QString(), QStringLiteral("DATA"));
    const QCommandLineOption ate(QStringLiteral("ate"), QString(), QStringLiteral("DATA"));
    const QCommandLineOption estacao(QStringLiteral("estacao"), QString(), QStringLiteral("NOME"));
    const QCommandLineOption acao(QStringLiteral("acao"), QString(), QStringLiteral("AÇÃO"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    for (const QCommandLineOption& option : { desde, ate, estacao, acao, csv })
        parser.addOption(option);
    // agenda add and agenda run.
    const QCommandLineOption dias(QStringLiteral("dias"), QString(), QStringLiteral("DIAS"));
    const QCommandLineOption hora(QStringLiteral("hora"), QString(), QStringLiteral("HH:MM"));
    const QCommandLineOption salas(QStringLiteral("salas"), QString(), QStringLiteral("SALAS"));
    const QCommandLineOption onda(QStringLiteral("onda"), QString(), QStringLiteral("N"));
    const QCommandLineOption intervalo(QStringLiteral("intervalo"), QString(), QStringLiteral("S"));
    const QCommandLineOption pularUsuario(QStringLiteral("pular-usuario"));
    const QCommandLineOption inativo(QStringLiteral("inativo"));
    const QCommandLineOption devidos(QStringLiteral("devidos"));
    for (const QCommandLineOption& option :
        { dias, hora, salas, onda, intervalo, pularUsuario, inativo, devidos })
        parser.addOption(option);
    if (!parser.parse(arguments)) {
        fail(parser.errorText(), BadUsage);
        m_err << "Veja: " << kProgram << " --help\n";
        return BadUsage;
    }
    if (parser.isSet(help)) {
        m_out << usage();
        m_out.flush();
        return Ok;
    }
    if (parser.isSet(version)) {
        m_out << kProgram << ' ' << KELVARIN_VERSION << '\n';
        m_out.flush();
        return Ok;
    }
    m_folder = parser.isSet(banco) ? parser.value(banco) : Database::defaultFolder();
    if (m_folder.isEmpty())
        return fail(QStringLiteral("--banco precisa de uma pasta"), BadUsage);

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        fail(QStringLiteral("falta o comando"), BadUsage);
        m_err << usage();
        return BadUsage;
    }
    const QString command = positional.takeFirst();
    m_postgresql = parser.value(postgresql);
    if (parser.isSet(postgresql) && command != QLatin1String("init"))
        return fail(QStringLiteral("--postgresql só vale com o comando init"), BadUsage);
    if (parser.isSet(postgresql) && m_postgresql.trimmed().isEmpty())
        return fail(QStringLiteral("--postgresql precisa da conexão com o servidor"), BadUsage);
    m_show = parser.isSet(show);
    if (m_show && command != QLatin1String("certificado"))
        return fail(QStringLiteral("--mostrar serve só ao comando certificado"), BadUsage);
    // The commands that name stations: ligar, and those the running console carries out.
    const bool namesStations = command == QLatin1String("ligar") || command == QLatin1String("reiniciar")
        || command == QLatin1String("desligar") || command == QLatin1String("capturar-mac")
        || command == QLatin1String("estado");
    const bool operatorAdd
        = command == QLatin1String("operador") && positional.value(0) == QLatin1String("add");
    if (parser.isSet(admin) && !operatorAdd)
        return fail(QStringLiteral("--admin só vale com operador add"), BadUsage);
    if (operatorAdd)
        m_salas = parser.values(salas).join(QLatin1Char(','));
    m_admin = parser.isSet(admin);
    m_todas = parser.isSet(todas);
    if (m_todas && !namesStations)
        return fail(QStringLiteral("--todas só vale com ligar, reiniciar, desligar, capturar-mac ou estado"),
            BadUsage);
    if (parser.isSet(sala)) {
        if (!namesStations && command != QLatin1String("list"))
            return fail(
                QStringLiteral("--sala só vale com list, ligar, reiniciar, desligar, capturar-mac ou estado"),
                BadUsage);
        m_sala = parser.value(sala).trimmed();
        if (m_sala.trimmed().isEmpty())
            return fail(QStringLiteral("--sala precisa do nome de uma sala"), BadUsage);
    }
    m_verificar = parser.isSet(verificar);
    if (m_verificar && command != QLatin1String("ligar"))
        return fail(QStringLiteral("--verificar só vale com o comando ligar"), BadUsage);
    if (!m_sala.isEmpty() && command == QLatin1String("ligar") && !m_verificar)
        return fail(QStringLiteral("ligar --sala pede ao console aberto: use-o com --verificar"), BadUsage);
    if (parser.isSet(codificacao)) {
        if (command != QLatin1String("import"))
            return fail(QStringLiteral("--codificacao só vale com o comando import"), BadUsage);
        const std::optional<CsvImport::Encoding> encoding
            = CsvImport::encodingNamed(parser.value(codificacao));
        if (!encoding)
            return fail(QStringLiteral("--codificacao aceita utf-8 ou windows-1252, não \"%1\"")
                            .arg(parser.value(codificacao)),
                BadUsage);
        m_encoding = *encoding;
    }

    for (const QCommandLineOption& option : { desde, ate, estacao, acao, csv }) {
        if (!parser.isSet(option) || command == QLatin1String("eventos"))
            continue;
        if (option.names().first() == QLatin1String("acao") && command == QLatin1String("agenda"))
            continue;
        return fail(option.names().first() == QLatin1String("acao")
                ? QStringLiteral("--acao só vale com os comandos eventos e agenda add")
                : QStringLiteral("--%1 só vale com o comando eventos").arg(option.names().first()),
            BadUsage);
    }
    for (const auto& [option, target, nextDay] :
        { std::tuple(&desde, &m_desde, false), std::tuple(&ate, &m_ate, true) }) {
        if (!parser.isSet(*option))
            continue;
        const QDate day = dayOf(parser.value(*option));
        if (!day.isValid())
            return fail(QStringLiteral("--%1 espera uma data AAAA-MM-DD ou DD/MM/AAAA, não \"%2\"")
                            .arg(option->names().first(), parser.value(*option)),
                BadUsage);
        // --ate takes its whole day: everything before the next one begins.
        *target = (nextDay ? day.addDays(1) : day).startOfDay();
    }
    if (m_desde.isValid() && m_ate.isValid() && m_desde >= m_ate)
        return fail(
            QStringLiteral("--desde %1 é depois de --ate %2").arg(parser.value(desde), parser.value(ate)),
            BadUsage);
    m_estacao = parser.value(estacao);
    if (command == QLatin1String("eventos"))
        m_acao = parser.value(acao);
    m_csv = parser.isSet(csv);

    const auto valueOf = [&](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
    };
    if (command == QLatin1String("agenda"))
        m_plan.acao = valueOf(acao);
    m_plan.dias = valueOf(dias);
    m_plan.hora = valueOf(hora);
    // operador add's rooms are the operator's, not a plan's.
    m_plan.salas = operatorAdd ? std::nullopt : valueOf(salas);
    m_plan.onda = valueOf(onda);
    m_plan.intervalo = valueOf(intervalo);
    m_plan.pularUsuario = parser.isSet(pularUsuario);
    m_plan.inativo = parser.isSet(inativo);
    m_plan.devidos = parser.isSet(devidos);
    if (m_plan.anyForAdd() && command != QLatin1String("agenda"))
        return fail(
            QStringLiteral("--dias, --hora, --salas, --onda, --intervalo, --pular-usuario e --inativo só "
                           "valem com o comando agenda add"),
            BadUsage);
    if (m_plan.devidos && command != QLatin1String("agenda"))
        return fail(QStringLiteral("--devidos só vale com o comando agenda run"), BadUsage);

    int code = Failed;
    try {
        code = dispatch(command, positional);
    } catch (const CoreError& error) {
        code = fail(error.text());
    }
    Database::close();
    m_out.flush();
    m_err.flush();
    return code;
}

int BancoTool::dispatch(const QString& command, const QStringList& arguments)
{
    auto wrongCount = [&](const QString& expected) {
        return fail(
            QStringLiteral("o comando %1 %2 (veja %3 --help)").arg(command, expected, kProgram), BadUsage);
    };
    if (command == QLatin1String("init"))
        return arguments.isEmpty() ? init() : wrongCount(QStringLiteral("não leva argumentos"));
    if (command == QLatin1String("list"))
        return arguments.isEmpty() ? list() : wrongCount(QStringLiteral("não leva argumentos"));
    if (command == QLatin1String("foto"))
        return arguments.size() == 1 ? foto(arguments.at(0))
                                     : wrongCount(QStringLiteral("espera um arquivo de imagem"));
    if (command == QLatin1String("import"))
        return arguments.size() == 1 ? importCsv(arguments.at(0))
                                     : wrongCount(QStringLiteral("espera um arquivo CSV"));
    if (command == QLatin1String("export"))
        return arguments.size() == 1 ? exportCsv(arguments.at(0))
                                     : wrongCount(QStringLiteral("espera um arquivo CSV"));
    if (command == QLatin1String("senha-wol")) {
        if (arguments.isEmpty())
            return showWolPassword();
        return arguments.size() == 1 ? setWolPassword(arguments.at(0))
                                     : wrongCount(QStringLiteral("espera no máximo uma senha"));
    }
    // Exactly one of: names, --sala, --todas.
    const bool oneTarget = int(!arguments.isEmpty()) + int(!m_sala.isEmpty()) + int(m_todas) == 1;
    if (command == QLatin1String("ligar")) {
        if (!oneTarget)
            return wrongCount(m_verificar ? QStringLiteral("espera os nomes das estações, --sala ou --todas")
                                          : QStringLiteral("espera os nomes das estações ou --todas"));
        return m_verificar ? consoleCommand(CommandSocketRequest::Action::Ligar, arguments)
                           : ligar(arguments);
    }
    if (command == QLatin1String("reiniciar") || command == QLatin1String("desligar")
        || command == QLatin1String("capturar-mac") || command == QLatin1String("estado")) {
        if (!oneTarget)
            return wrongCount(QStringLiteral("espera os nomes das estações, --sala ou --todas"));
        return consoleCommand(*CommandSocketRequest::actionNamed(command), arguments);
    }
    if (command == QLatin1String("repeticoes-wol") || command == QLatin1String("porta-wol")
        || command == QLatin1String("prefixo-wol") || command == QLatin1String("espera-wol")
        || command == QLatin1String("porta-tls"))
        return arguments.size() <= 1 ? integerSetting(command, arguments.value(0))
                                     : wrongCount(QStringLiteral("espera no máximo um número"));
    if (command == QLatin1String("migrar"))
        return arguments.size() == 1
            ? migrate(arguments.at(0))
            : wrongCount(QStringLiteral("espera a pasta ou o arquivo do banco SQLite"));
    if (command == QLatin1String("certificado"))
        return arguments.isEmpty() ? certificate() : wrongCount(QStringLiteral("não leva argumentos"));
    if (command == QLatin1String("token"))
        return arguments.isEmpty() ? siteToken() : wrongCount(QStringLiteral("não leva argumentos"));
    if (command == QLatin1String("operador"))
        return operador(arguments);
    if (command == QLatin1String("api"))
        return api(arguments);
    if (command == QLatin1String("indices"))
        return arguments.isEmpty() ? indices() : wrongCount(QStringLiteral("não leva argumentos"));
    if (command == QLatin1String("agenda"))
        return agenda(arguments);
    if (command == QLatin1String("eventos"))
        return arguments.isEmpty() ? eventos() : wrongCount(QStringLiteral("não leva argumentos"));
    return fail(QStringLiteral("comando desconhecido: %1 (veja %2 --help)").arg(command, kProgram), BadUsage);
}

void BancoTool::openDatabase()
{
    // Its error names the file tried and how to create it.
    Database::open(m_folder);
}

int BancoTool::init()
{
    if (!m_postgresql.isEmpty()) {
        Database::createOnServer(m_folder, m_postgresql);
        createIndexes();
        m_out << "Pasta do banco de dados: " << folderText() << '\n';
        m_out << "Banco de dados criado no servidor PostgreSQL; a conexão está em "
              << native(PostgresEngine::connectionFilePath(m_folder)) << '\n';
        m_out << PostgresEngine::consolesRoleText(PostgresEngine::hasConsolesRole(Database::connection()));
        if (QFileInfo::exists(Database::filePath(m_folder)))
            m_out << "O arquivo " << native(Database::filePath(m_folder))
                  << " não é mais usado; para copiar as estações dele: " << kProgram << " --banco "
                  << folderText() << " migrar " << native(Database::filePath(m_folder)) << '\n';
        return Ok;
    }
    Database::create(m_folder);
    createIndexes();
    m_out << "Pasta do banco de dados: " << folderText() << '\n';
    m_out << "Banco de dados criado em " << native(Database::filePath(m_folder)) << '\n';
    return Ok;
}

void BancoTool::createIndexes()
{
    // A new register refuses repeated stations from its first row on.
    openDatabase();
    StationKeys::createIndexes(Database::connection());
}

int BancoTool::indices()
{
    openDatabase();
    const StationStore store;
    QVector<Station> every = store.activeStations();
    every += store.deletedStations();
    const QVector<StationKeys::Repeat> repeats = StationKeys::repeats(every);
    if (!repeats.isEmpty()) {
        m_err << kProgram << ": o banco de dados de " << folderText()
              << " tem estações repetidas; nenhum índice foi criado. Altere-as no cadastro (uma estação "
                 "excluída pode ser restaurada e alterada) e rode o comando de novo:\n";
        for (const StationKeys::Repeat& repeat : repeats) {
            QStringList named;
            for (const Station& station : repeat.stations)
                named << QStringLiteral("%1 \"%2\"%3")
                             .arg(station.cod)
                             .arg(station.nome,
                                 station.del == QLatin1String("S") ? QStringLiteral(" (excluída)")
                                                                   : QString());
            m_err << "  " << StationKeys::fieldName(repeat.column) << " \""
                  << StationKeys::textOf(repeat.stations.first(), repeat.column) << "\": estações "
                  << named.join(QStringLiteral(", ")) << '\n';
        }
        m_err.flush();
        return Failed;
    }
    if (StationKeys::hasIndexes(Database::connection())) {
        m_out << "Os índices de NOME, HOST, IP e MACADRESS já existem; nada a fazer\n";
        return Ok;
    }
    StationKeys::createIndexes(Database::connection());
    record(QStringLiteral("Índices criados"), QStringLiteral("gravado"),
        QStringLiteral("NOME, HOST, IP, MACADRESS"));
    m_out << "Índices de NOME, HOST, IP e MACADRESS criados: o banco não aceita mais estações repetidas\n";
    return Ok;
}

int BancoTool::foto(const QString& file)
{
    QByteArray bytes;
    QString error;
    if (!readWholeFile(file, bytes, error))
        return fail(error);
    const SplashPicture::Kind type = SplashPicture::kindOfBytes(bytes);
    if (type == SplashPicture::Kind::None)
        return fail(QStringLiteral("%1 não é uma imagem JPEG nem BMP").arg(native(file)));
    const QString kind = SplashPicture::tipoImageOf(type);
    if (const QString refusal = pictureRefusal(bytes, type); !refusal.isEmpty())
        return fail(QStringLiteral("%1: %2. Nada foi guardado.").arg(native(file), refusal));
    // Stored at most twice the size the splash shows; what is stored is then read as the console
    // reads it, so a picture it would refuse at every start is refused here.
    QSize reducedFrom;
    QByteArray stored;
    try {
        stored = SplashPicture::forStoring(bytes, type, &reducedFrom);
        SplashPicture::forSplash(stored, kind);
    } catch (const CoreError& error) {
        return fail(QStringLiteral("%1: a tela de abertura não mostraria esta imagem: %2. Nada foi guardado.")
                        .arg(native(file), error.text()));
    }

    openDatabase();
    StationStore().saveSplashPicture(stored, kind);
    record(QStringLiteral("Configuração alterada"), QStringLiteral("gravado"),
        QStringLiteral("imagem de abertura (%1, %2 bytes)").arg(kind).arg(stored.size()));
    m_out << "Imagem " << kind << " de " << stored.size() << " bytes guardada para a tela de abertura";
    if (reducedFrom.isValid()) {
        const QSize now = SplashPicture::sizeOf(stored, type);
        m_out << " (reduzida de " << reducedFrom.width() << " × " << reducedFrom.height() << " para "
              << now.width() << " × " << now.height() << ')';
    }
    m_out << '\n';
    return Ok;
}

int BancoTool::list()
{
    openDatabase();
    const StationStore store;
    const ConfigRow config = store.readConfig();
    QVector<Station> active = store.activeStations();
    QVector<Station> deleted = store.deletedStations();
    if (!m_sala.isEmpty()) {
        const auto elsewhere = [this](const Station& station) {
            return station.sala.trimmed().compare(m_sala, Qt::CaseInsensitive) != 0;
        };
        active.erase(std::remove_if(active.begin(), active.end(), elsewhere), active.end());
        deleted.erase(std::remove_if(deleted.begin(), deleted.end(), elsewhere), deleted.end());
    }

    if (Database::isOnServer()) {
        m_out << "Banco de dados: PostgreSQL, " << PostgresEngine::readConnectionFile(m_folder) << " (em "
              << native(PostgresEngine::connectionFilePath(m_folder)) << ")\n";
    } else {
        m_out << "Banco de dados: " << native(Database::filePath(m_folder)) << '\n';
        if (const QString warning = readableByOthersWarning(Database::filePath(m_folder)); !warning.isEmpty())
            m_err << kProgram << ": " << warning << '\n';
    }
    if (config.present) {
        m_out << "Tipo de conexão: " << printable(config.tipoConex) << '\n';
        if (config.fotoIni.isEmpty())
            m_out << "Imagem de abertura: nenhuma\n";
        else
            m_out << "Imagem de abertura: " << printable(config.tipoImage) << ", " << config.fotoIni.size()
                  << " bytes\n";
    } else {
        m_out << "Configuração: a tabela config está vazia\n";
    }
    const QString inRoom
        = m_sala.isEmpty() ? QString() : QStringLiteral(" na sala %1").arg(printable(m_sala));
    m_out << '\n' << "Estações ativas" << inRoom << ": " << active.size() << '\n';
    printTable(m_out, active);
    m_out << '\n' << "Estações excluídas" << inRoom << ": " << deleted.size() << '\n';
    printTable(m_out, deleted);
    return Ok;
}

int BancoTool::importCsv(const QString& file)
{
    QByteArray bytes;
    QString error;
    if (!readWholeFile(file, bytes, error))
        return fail(error);
    // The file's bytes go as its rows come, so a large file is not held twice; the file is read
    // again only for a message that quotes a field as written.
    const CsvImport::Result parsed = CsvImport::parseReleasing(std::move(bytes), m_encoding, [&file] {
        QByteArray again;
        QString unused;
        readWholeFile(file, again, unused);
        return again;
    });
    if (!parsed.ok())
        return fail(QStringLiteral("%1, linha %2: %3. Nada foi importado.")
                        .arg(native(file))
                        .arg(parsed.error->line)
                        .arg(parsed.error->reason));

    openDatabase();
    const StationStore store;
    try {
        // The write lock is taken before the checks, so nothing can slip in between a check and
        // the insert it allowed.
        WriteTransaction transaction(Database::connection());
        // One pass over the register against the file's values, however large either is.
        const RegisterHolders holders(Database::connection(), parsed.rows);
        for (const CsvImport::Row& row : parsed.rows) {
            const QString texts[]
                = { row.station.nome, row.station.host, row.station.ip, row.station.macAdress };
            for (int column = 0; column < 4; ++column) {
                const std::optional<RegisterHolders::Holder> holder = holders.holderOf(column, texts[column]);
                if (!holder)
                    continue;
                const QString& name = CsvImport::columns().at(column);
                QString problem
                    = QStringLiteral("%1 \"%2\" já existe no banco de dados").arg(name, texts[column]);
                if (holder->deleted)
                    problem
                        += QStringLiteral(" (na estação excluída %1, que pode ser restaurada no cadastro)")
                               .arg(holder->nome);
                else
                    problem += QStringLiteral(" (na estação %1)").arg(holder->nome);
                transaction.rollback();
                return fail(QStringLiteral("%1, linha %2: %3. Nada foi importado.")
                                .arg(native(file))
                                .arg(row.line)
                                .arg(problem));
            }
        }
        store.insertStations(parsed.rows.size(),
            [&parsed](qsizetype i) -> const Station& { return parsed.rows.at(i).station; });
        transaction.commit();
    } catch (const CoreError& failure) {
        record(QStringLiteral("Importação"), QStringLiteral("falhou"), native(file));
        return fail(
            QStringLiteral("%1: %2. Nada foi importado.")
                .arg(native(file), failure.text().isEmpty() ? SqlFailure::silentReason() : failure.text()));
    }
    record(QStringLiteral("Importação"), QStringLiteral("gravado"),
        QStringLiteral("%1 estações de %2").arg(parsed.rows.size()).arg(native(file)));
    m_out << CountText::of(
        parsed.rows.size(), QStringLiteral("estação importada"), QStringLiteral("estações importadas"))
          << " de " << native(file) << '\n';
    return Ok;
}

int BancoTool::exportCsv(const QString& file)
{
    openDatabase();
    const QVector<Station> stations = StationStore().activeStations();
    // QSaveFile: an export that fails halfway leaves any earlier file as it was. The bytes are flushed
    // and checked before the commit: Qt's own flush inside commit() drops a failed write (a full disk)
    // and would put an empty file in the old one's place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("não foi possível gravar %1: %2").arg(native(file), out.errorString()));
    const QByteArray bytes = CsvExport::toCsv(stations);
    if (out.write(bytes) != bytes.size() || !out.flush() || out.error() != QFileDevice::NoError) {
        const QString reason = out.errorString();
        out.cancelWriting();
        return fail(QStringLiteral("não foi possível gravar %1: %2. O arquivo anterior, se havia um, ficou "
                                   "como estava.")
                        .arg(native(file), reason));
    }
    if (!out.commit())
        return fail(QStringLiteral("não foi possível gravar %1: %2. O arquivo anterior, se havia um, ficou "
                                   "como estava.")
                        .arg(native(file), out.errorString()));
    m_out << CountText::of(
        stations.size(), QStringLiteral("estação ativa gravada"), QStringLiteral("estações ativas gravadas"))
          << " em " << native(file) << '\n';
    return Ok;
}

int BancoTool::showWolPassword()
{
    openDatabase();
    m_out << StationStore().wolPassword().toHex().toUpper() << '\n';
    return Ok;
}

int BancoTool::setWolPassword(const QString& hex)
{
    static const QRegularExpression twelveHexDigits(QStringLiteral("\\A[0-9A-Fa-f]{12}\\z"));
    if (!twelveHexDigits.match(hex).hasMatch())
        return fail(
            QStringLiteral("a senha do pacote mágico são 12 dígitos hexadecimais, sem separadores: \"%1\"")
                .arg(hex),
            BadUsage);
    openDatabase();
    const QByteArray password = QByteArray::fromHex(hex.toLatin1());
    StationStore().setWolPassword(password);
    // Named, never written down.
    record(QStringLiteral("Configuração alterada"), QStringLiteral("gravado"),
        QStringLiteral("senha do pacote mágico"));
    m_out << "Senha do pacote mágico definida: " << password.toHex().toUpper() << '\n';
    return Ok;
}

int BancoTool::agenda(const QStringList& arguments)
{
    // A wrong command line says so before the database is opened, whatever the folder.
    const PlanCommand::Outcome usage = PlanCommand::check(arguments, m_plan);
    if (usage.code != PlanCommand::Ok)
        return fail(printable(usage.error), usage.code);
    openDatabase();
    const PlanCommand::Outcome outcome = PlanCommand::run(arguments, m_plan);
    for (const QString& line : outcome.lines)
        m_out << printable(line) << '\n';
    if (!outcome.error.isEmpty())
        return fail(printable(outcome.error), outcome.code);
    return outcome.code;
}

int BancoTool::ligar(const QStringList& names)
{
    openDatabase();
    const QList<WakeCommand::Line> lines = WakeCommand::wake(names, m_todas);
    bool allOk = true;
    for (const WakeCommand::Line& line : lines) {
        m_out << printable(line.text) << '\n';
        allOk = allOk && line.ok;
        record(QStringLiteral("Ligar"), line.ok ? QStringLiteral("enviado") : QStringLiteral("falhou"),
            line.text, line.cod, line.nome);
    }
    return allOk ? Ok : Failed;
}

int BancoTool::integerSetting(const QString& command, const QString& value)
{
    const bool tls = command == QLatin1String("porta-tls");
    if (value.isNull()) {
        openDatabase();
        if (tls) {
            m_out << AgentTlsPortSetting().port() << '\n';
            return Ok;
        }
        const WakeSettings::Values values = WakeSettings().read();
        m_out << (command == QLatin1String("repeticoes-wol") ? values.repeats
                : command == QLatin1String("porta-wol")      ? values.port
                : command == QLatin1String("espera-wol")     ? values.waitSeconds
                                                             : values.prefixLength)
              << '\n';
        return Ok;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("o comando %1 espera um número: \"%2\"").arg(command, value), BadUsage);
    // Only a number outside the setting's range is the command line's fault; the register failing
    // under a good one is not.
    const auto [low, high] = tls ? std::pair(AgentTlsPortSetting::kMinPort, AgentTlsPortSetting::kMaxPort)
        : command == QLatin1String("repeticoes-wol")
        ? std::pair(WakeSettings::kMinRepeats, WakeSettings::kMaxRepeats)
        : command == QLatin1String("porta-wol") ? std::pair(WakeSettings::kMinPort, WakeSettings::kMaxPort)
        : command == QLatin1String("espera-wol")
        ? std::pair(WakeSettings::kMinWaitSeconds, WakeSettings::kMaxWaitSeconds)
        : std::pair(WakeSettings::kMinPrefixLength, WakeSettings::kMaxPrefixLength);
    const ExitCode refused = number < low || number > high ? BadUsage : Failed;
    openDatabase();
    try {
        if (tls)
            AgentTlsPortSetting().setPort(number);
        else if (command == QLatin1String("repeticoes-wol"))
            WakeSettings().setRepeats(number);
        else if (command == QLatin1String("porta-wol"))
            WakeSettings().setPort(number);
        else if (command == QLatin1String("espera-wol"))
            WakeSettings().setWaitSeconds(number);
        else
            WakeSettings().setPrefixLength(number);
    } catch (const CoreError& error) {
        return fail(error.text(), refused);
    }
    record(QStringLiteral("Configuração alterada"), QStringLiteral("gravado"),
        QStringLiteral("%1 = %2").arg(command).arg(number));
    m_out << command << " definido: " << number << '\n';
    return Ok;
}

int BancoTool::migrate(const QString& source)
{
    const QString file = RegisterMigration::sourceFile(source);
    if (!PostgresEngine::hasConnectionFile(m_folder))
        return fail(
            QStringLiteral("a pasta %1 não tem um banco PostgreSQL (%2): crie-o antes com %3 --banco %1 "
                           "init --postgresql CONEXÃO")
                .arg(folderText(), QString::fromLatin1(PostgresEngine::kConnectionFileName), kProgram));
    openDatabase();
    RegisterMigration::Counts counts;
    try {
        counts = RegisterMigration::copy(file, Database::connection());
    } catch (const CoreError& failure) {
        return fail(QStringLiteral("%1: %2. Nada foi copiado.").arg(native(file), failure.text()));
    }
    record(QStringLiteral("Migração"), QStringLiteral("gravado"),
        QStringLiteral("%1 estações de %2").arg(counts.stations).arg(native(file)));
    m_out << CountText::of(counts.stations, QStringLiteral("estação"), QStringLiteral("estações")) << " e "
          << CountText::of(counts.configRows, QStringLiteral("linha"), QStringLiteral("linhas"))
          << " de configuração copiadas de " << native(file) << " para o servidor PostgreSQL\n";
    return Ok;
}

int BancoTool::certificate()
{
    if (m_show) {
        const ServerIdentity identity = ServerIdentity::loadCertificate(m_folder);
        if (!identity.hasCertificate())
            return fail(identity.error());
        m_out << identity.fingerprint() << '\n';
        return Ok;
    }
    QString fingerprint;
    try {
        fingerprint = ServerSecrets::makeIdentity(
            m_folder, QStringLiteral("Kelvarin %1").arg(QSysInfo::machineHostName()));
    } catch (const CoreError& error) {
        return fail(QStringLiteral("certificado não criado: %1").arg(error.text()));
    }
    m_out << "Chave e certificado do servidor criados em " << folderText() << '\n'
          << "Impressão digital (server_fingerprint= no kelvarin-agent.conf de cada estação):\n"
          << fingerprint << '\n';
    return Ok;
}

int BancoTool::siteToken()
{
    openDatabase();
    const QByteArray token = ServerSecrets::makeToken();
    SiteToken().store(token);
    record(QStringLiteral("Token dos agentes"), QStringLiteral("gravado"), QStringLiteral("novo token"));
    // The only time the token is ever shown: the register keeps its digest alone.
    m_out << "Token dos agentes criado; o anterior, se havia, deixou de valer.\n"
          << "Ponha esta linha no kelvarin-agent.conf de cada estação (modo 0600); ele não será mostrado "
             "de novo:\n"
          << "token=" << token << '\n';
    return Ok;
}

void BancoTool::record(
    const QString& action, const QString& outcome, const QString& detail, int cod, const QString& nome)
{
    // A register that went away under the command has told its reason already, and takes nothing more.
    if (!Database::isOpen())
        return;
    AuditEvent event;
    event.whenUtc = QDateTime::currentDateTimeUtc();
    event.console = AuditLog::hostName();
    event.origin.kind = CommandOrigin::Kind::CommandLine;
    event.origin.user = AuditLog::osUser();
    event.action = action;
    event.stationCod = cod;
    event.stationName = nome;
    event.outcome = outcome;
    event.detail = detail;
    try {
        AuditLog().append({ event });
    } catch (const CoreError& error) {
        m_err << kProgram << ": aviso: o registro de auditoria não guardou \"" << action
              << "\": " << error.text() << '\n';
    }
}

int BancoTool::eventos()
{
    openDatabase();
    AuditLog::Filter filter;
    filter.fromUtc = m_desde.isValid() ? m_desde.toUTC() : QDateTime();
    filter.untilUtc = m_ate.isValid() ? m_ate.toUTC() : QDateTime();
    filter.stationName = m_estacao;
    filter.action = m_acao;
    const QList<AuditEvent> events = AuditLog().read(filter);
    if (m_csv) {
        // As the stations' export writes it: UTF-8, CRLF, fields a spreadsheet reads as text.
        QByteArray bytes = kEventColumns.join(QLatin1Char(',')).toUtf8() + "\r\n";
        for (const AuditEvent& event : events) {
            QByteArrayList fields;
            for (const QString& cell : eventCells(event))
                fields << CsvExport::field(cell);
            bytes += fields.join(',') + "\r\n";
        }
        m_out.flush();
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
            return fail(QStringLiteral("não foi possível gravar o CSV: %1").arg(out.errorString()));
        return Ok;
    }
    if (events.isEmpty()) {
        m_out << "Nenhum evento registrado"
              << (filter.fromUtc.isValid() || filter.untilUtc.isValid() || !m_estacao.isEmpty()
                             || !m_acao.isEmpty()
                         ? " com esses filtros"
                         : "")
              << '\n';
        return Ok;
    }
    QList<QStringList> rows;
    for (const AuditEvent& event : events) {
        QStringList cells = eventCells(event);
        for (QString& cell : cells)
            cell = printable(cell);
        rows << cells;
    }
    QVector<int> widths;
    for (const QString& header : kEventColumns)
        widths.append(header.size());
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], StationStore::textWidth(row.at(i)));
    }
    auto printRow = [&](const QStringList& cells) {
        QString line;
        for (int i = 0; i < cells.size(); ++i)
            line += i + 1 < cells.size() ? padded(cells.at(i), widths[i] + 2) : cells.at(i);
        m_out << line.trimmed() << '\n';
    };
    printRow(kEventColumns);
    for (const QStringList& row : rows)
        printRow(row);
    return Ok;
}

int BancoTool::consoleCommand(CommandSocketRequest::Action action, const QStringList& names)
{
    CommandSocketRequest request;
    request.banco = CommandSocket::canonicalFolder(m_folder);
    request.action = action;
    request.verificar = action == CommandSocketRequest::Action::Ligar;
    if (m_todas) {
        request.target = CommandSocketRequest::Target::All;
    } else if (!m_sala.isEmpty()) {
        request.target = CommandSocketRequest::Target::Room;
        request.sala = m_sala;
    } else {
        request.target = CommandSocketRequest::Target::Names;
        request.names = names;
    }
    // What the console would refuse is the command line's fault: said here, nothing asked.
    QString invalid;
    if (!CommandSocketRequest::parse(request.toLine(), &invalid))
        return fail(invalid, BadUsage);

    const ConsoleClient::Outcome asked = ConsoleClient::ask(request);
    // No console of this machine for a shared register: the consoles that hold the agents are asked
    // through the register itself. Ligar's verified outcome is known only to a console, so it is not.
    if (asked.result == ConsoleClient::Result::NoConsole && action != CommandSocketRequest::Action::Ligar
        && PostgresEngine::hasConnectionFile(m_folder))
        return relayCommand(request);
    if (asked.result == ConsoleClient::Result::NoConsole) {
        m_err << "Nenhum console do Kelvarin está aberto para este registro (" << folderText() << ")";
        if (!asked.problem.isEmpty())
            m_err << ": " << asked.problem;
        m_err << ".\n";
        return NoConsole;
    }
    if (asked.result == ConsoleClient::Result::NoAnswer) {
        m_err << "O console do Kelvarin não respondeu a tempo";
        if (!asked.problem.isEmpty())
            m_err << " (" << asked.problem << ')';
        m_err << "; o comando pode ter sido dado.\n";
        return NoConsole;
    }
    const CommandSocketReply& reply = *asked.reply;
    switch (reply.kind) {
    case CommandSocketReply::Kind::Lines:
        break;
    case CommandSocketReply::Kind::UnknownNames:
        return unknownStations(reply.names);
    case CommandSocketReply::Kind::NoStations:
        return noStations();
    case CommandSocketReply::Kind::OtherRegister:
        m_err << "Nenhum console do Kelvarin está aberto para este registro (" << folderText()
              << "): o console que atendeu usa outro.\n";
        return NoConsole;
    case CommandSocketReply::Kind::Refused:
        return fail(QStringLiteral("o console recusou: %1").arg(printable(reply.text)));
    }
    return printLines(reply.lines);
}

int BancoTool::printLines(const QList<CommandSocketReply::Line>& lines)
{
    bool allOk = true;
    for (const CommandSocketReply::Line& line : lines) {
        m_out << printable(line.nome) << ": " << printable(line.texto) << '\n';
        allOk = allOk && line.ok;
    }
    return allOk ? Ok : Failed;
}

int BancoTool::relayCommand(const CommandSocketRequest& request)
{
    openDatabase();
    const RelayCommand::Result result = RelayCommand::run(request);
    if (!result.unknown.isEmpty())
        return unknownStations(result.unknown);
    if (result.noStations)
        return noStations();
    if (result.noConsole) {
        m_err << "Nenhum console do Kelvarin está aberto para este registro (" << folderText() << ").\n";
        return NoConsole;
    }
    return printLines(result.lines);
}

int BancoTool::unknownStations(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names)
        shown.append(printable(name));
    return fail(QStringLiteral("%1 %2; nada foi enviado")
                    .arg(shown.size() == 1 ? QStringLiteral("estação desconhecida:")
                                           : QStringLiteral("estações desconhecidas:"),
                        shown.join(QStringLiteral(", "))),
        BadUsage);
}

int BancoTool::noStations()
{
    return fail(m_sala.isEmpty()
            ? QStringLiteral("não há estações ativas; nada foi enviado")
            : QStringLiteral("a sala %1 não tem estações ativas; nada foi enviado").arg(printable(m_sala)));
}

int BancoTool::operador(const QStringList& arguments)
{
    const QString what = arguments.value(0);
    if (what == QLatin1String("add") && arguments.size() == 2) {
        Operator op;
        op.nome = arguments.at(1);
        op.salas = m_salas.split(QLatin1Char(','), Qt::SkipEmptyParts);
        op.admin = m_admin;
        const QString problem = OperatorRegister::nameProblem(op.nome);
        if (!problem.isEmpty())
            return fail(problem, BadUsage);
        openDatabase();
        const QByteArray token = ServerSecrets::makeToken();
        OperatorRegister().add(op, token);
        // The only time the token is ever shown: the register keeps its digest alone.
        m_out << "Operador " << printable(op.nome) << " cadastrado"
              << (op.admin ? QStringLiteral(" (administrador)") : QString()) << ".\n"
              << "Guarde este token; ele não será mostrado de novo:\n"
              << "token=" << token << '\n';
        return Ok;
    }
    if (what == QLatin1String("list") && arguments.size() == 1) {
        openDatabase();
        const QList<Operator> all = OperatorRegister().all();
        if (all.isEmpty())
            m_out << "Nenhum operador cadastrado\n";
        for (const Operator& op : all)
            m_out << printable(op.nome) << '\t'
                  << (op.admin ? QStringLiteral("administrador") : QStringLiteral("operador")) << '\t'
                  << (op.salas.isEmpty() ? QStringLiteral("-") : printable(op.salas.join(QLatin1Char(','))))
                  << '\n';
        return Ok;
    }
    if (what == QLatin1String("remove") && arguments.size() == 2) {
        openDatabase();
        if (!OperatorRegister().remove(arguments.at(1)))
            return fail(QStringLiteral("não há o operador %1").arg(printable(arguments.at(1))));
        m_out << "Operador " << printable(arguments.at(1)) << " removido\n";
        return Ok;
    }
    return fail(QStringLiteral("o comando operador espera add NOME, list ou remove NOME (veja %1 --help)")
                    .arg(kProgram),
        BadUsage);
}

int BancoTool::api(const QStringList& arguments)
{
    const QString what = arguments.value(0);
    if (arguments.isEmpty()) {
        openDatabase();
        m_out << ApiSettings().port() << '\n';
        return Ok;
    }
    if (what == QLatin1String("porta") && arguments.size() == 2) {
        bool ok = false;
        const int number = arguments.at(1).toInt(&ok);
        if (!ok || number < ApiSettings::kMinPort || number > ApiSettings::kMaxPort)
            return fail(QStringLiteral("api porta espera um número de %1 a %2: \"%3\"")
                            .arg(ApiSettings::kMinPort)
                            .arg(ApiSettings::kMaxPort)
                            .arg(arguments.at(1)),
                BadUsage);
        openDatabase();
        ApiSettings().setPort(number);
        m_out << "API HTTPS ligada na porta " << number << " (vale ao abrir o console)\n";
        return Ok;
    }
    if (what == QLatin1String("desligar") && arguments.size() == 1) {
        openDatabase();
        ApiSettings().setPort(0);
        m_out << "API desligada (vale ao abrir o console)\n";
        return Ok;
    }
    if (what == QLatin1String("token-console") && arguments.size() == 2
        && (arguments.at(1) == QLatin1String("sim") || arguments.at(1) == QLatin1String("nao"))) {
        openDatabase();
        const bool ask = arguments.at(1) == QLatin1String("sim");
        ApiSettings().setAskToken(ask);
        m_out << (ask ? "O console pedirá o token de um operador ao abrir\n"
                      : "O console abre como o usuário local\n");
        return Ok;
    }
    return fail(
        QStringLiteral("o comando api espera porta N, desligar ou token-console sim|nao (veja %1 --help)")
            .arg(kProgram),
        BadUsage);
}
