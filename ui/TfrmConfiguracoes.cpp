// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TfrmConfiguracoes.h"

#include "core/Protocol.h"
#include "data/AgentTlsPortSetting.h"
#include "data/Database.h"
#include "data/PresenceIntervalSetting.h"
#include "data/SiteToken.h"
#include "data/StationRegister.h"
#include "net/ServerIdentity.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/PictureButton.h"
#include "ui/Skin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpinBox>

namespace {

const QString kIp = QStringLiteral("IP");
const QString kHost = QStringLiteral("HOST");
const QString kTipoConexInvalido = QStringLiteral("O Tipo de Conexão deve ser IP ou HOST!");

// Only a-z are folded: "ıp" is not "IP" in every locale's eyes, and is not taken for it.
QString asciiUpper(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return upper;
}

} // namespace

TfrmConfiguracoes::TfrmConfiguracoes(StationRegister* stationRegister, QWidget* placeOver, QWidget* parent)
    : QWidget(parent)
    , m_register(stationRegister)
    , m_placeOver(placeOver)
{
    buildWindow();
}

TfrmConfiguracoes::~TfrmConfiguracoes() = default;

void TfrmConfiguracoes::buildWindow()
{
    setObjectName(QStringLiteral("frmConfiguracoes"));
    // A window of its own even when parented to the console, so it can stand beside it.
    Skin::makeFixedWindow(this, QStringLiteral("Configurações"), QSize(367, 288));
    setFont(Skin::font(8, false, true));

    m_lbTipoConexao = new QLabel(QStringLiteral("Tipo de Conexão:"), this);
    m_lbTipoConexao->setObjectName(QStringLiteral("lbTipoConexao"));
    m_lbTipoConexao->setFont(Skin::font(8, true, true));
    m_lbTipoConexao->move(8, 16);
    m_lbTipoConexao->adjustSize();

    m_cbTipoConexao = new QComboBox(this);
    m_cbTipoConexao->setObjectName(QStringLiteral("CBTipoConexao"));
    m_cbTipoConexao->setEditable(true);
    // A typed text is a value to save, not a new item of the list.
    m_cbTipoConexao->setInsertPolicy(QComboBox::NoInsert);
    // Nor is it completed to an item: "ip" typed is "ip" stored, as the operator sees it.
    m_cbTipoConexao->setCompleter(nullptr);
    m_cbTipoConexao->addItems({ kIp, kHost });
    m_cbTipoConexao->setCurrentIndex(-1);
    m_cbTipoConexao->setEditText(QString());
    m_cbTipoConexao->move(109, 14);
    m_cbTipoConexao->resize(145, m_cbTipoConexao->sizeHint().height());
    m_lbTipoConexao->setBuddy(m_cbTipoConexao);

    auto makeButton
        = [this](const char* name, const char* picture, const QString& caption, const QRect& geometry) {
              auto* button = new PictureButton(
                  QIcon(QString::fromLatin1(picture)), caption, PictureButton::Layout::PictureBeside, this);
              button->setObjectName(QString::fromLatin1(name));
              button->setPicture(button->icon(), QSize(24, 24));
              button->setGeometry(geometry);
              return button;
          };
    m_spdSalvar = makeButton("spdSalvar", ":/icons/salvar.svg", QStringLiteral("Salvar"), { 263, 8, 98, 36 });
    m_spdCancelar
        = makeButton("spdCancelar", ":/icons/cancelar.svg", QStringLiteral("Cancelar"), { 263, 46, 98, 36 });

    m_chkSoConfiaveis = new QCheckBox(QStringLiteral("Somente agentes confiáveis (TLS)"), this);
    m_chkSoConfiaveis->setObjectName(QStringLiteral("chkSoConfiaveis"));
    m_chkSoConfiaveis->setFont(Skin::font(8, false, true));
    m_chkSoConfiaveis->setToolTip(
        QStringLiteral("Fecha a porta %1: só os agentes com o token, pela porta TLS, são aceitos")
            .arg(Protocol::kAgentPort));
    m_chkSoConfiaveis->move(8, 52);
    m_chkSoConfiaveis->adjustSize();

    const struct
    {
        const char* labelName;
        QString caption;
        const char* name;
        int low;
        int high;
        QString tip;
        QSpinBox** member;
    } wakeFields[] = {
        { "lbRepeticoes", QStringLiteral("Pacotes por \"Ligar\":"), "edRepeticoes", WakeSettings::kMinRepeats,
            WakeSettings::kMaxRepeats,
            QStringLiteral("Quantas vezes o pacote é enviado, com %1 ms entre elas")
                .arg(WakeSettings::kRepeatIntervalMs),
            &m_edRepeticoes },
        { "lbPortaWol", QStringLiteral("Porta UDP do pacote:"), "edPortaWol", 1, 65535,
            QStringLiteral("A porta dos agentes (wake_port) deve ser a mesma"), &m_edPortaWol },
        { "lbPrefixo", QStringLiteral("Sub-rede das estações: /"), "edPrefixo",
            WakeSettings::kMinPrefixLength, WakeSettings::kMaxPrefixLength,
            QStringLiteral("Um agente conectado desta sub-rede da estação envia o pacote na rede dela"),
            &m_edPrefixo },
        { "lbEsperaWol", QStringLiteral("Espera após \"Ligar\" (s):"), "edEsperaWol",
            WakeSettings::kMinWaitSeconds, WakeSettings::kMaxWaitSeconds,
            QStringLiteral("Quanto tempo o console espera cada estação ligar; o pacote é enviado de novo "
                           "aos %1 s e aos %2 s")
                .arg(WakeSettings::kResendAfterSeconds[0])
                .arg(WakeSettings::kResendAfterSeconds[1]),
            &m_edEsperaWol },
        { "lbPortaTls", QStringLiteral("Porta TLS dos agentes:"), "edPortaTls", AgentTlsPortSetting::kMinPort,
            AgentTlsPortSetting::kMaxPort,
            QStringLiteral("A porta dos agentes confiáveis (port, com tls=true) deve ser a mesma"),
            &m_edPortaTls },
        { "lbSondagem", QStringLiteral("Sondagem a cada (s):"), "edSondagem",
            PresenceIntervalSetting::kMinSeconds, PresenceIntervalSetting::kMaxSeconds,
            QStringLiteral("Segundos entre as sondagens das estações sem agente (portas TCP); 0 desliga"),
            &m_edSondagem },
    };
    int y = 80;
    for (const auto& field : wakeFields) {
        auto* label = new QLabel(field.caption, this);
        label->setObjectName(QString::fromLatin1(field.labelName));
        label->setFont(Skin::font(8, true, true));
        label->move(8, y + 3);
        label->adjustSize();
        auto* spin = new QSpinBox(this);
        spin->setObjectName(QString::fromLatin1(field.name));
        spin->setRange(field.low, field.high);
        spin->setToolTip(field.tip);
        spin->move(160, y);
        spin->resize(94, spin->sizeHint().height());
        label->setBuddy(spin);
        *field.member = spin;
        y += 26;
    }

    m_chkAuditaAgentes = new QCheckBox(QStringLiteral("Registrar conexões dos agentes na auditoria"), this);
    m_chkAuditaAgentes->setObjectName(QStringLiteral("chkAuditaAgentes"));
    m_chkAuditaAgentes->setFont(Skin::font(8, false, true));
    m_chkAuditaAgentes->setToolTip(
        QStringLiteral("Cada agente que se conecta ou desconecta fica no registro de auditoria"));
    m_chkAuditaAgentes->move(8, y + 2);
    m_chkAuditaAgentes->adjustSize();
    m_chkConfirmarUma
        = new QCheckBox(QStringLiteral("Perguntar antes de reiniciar ou desligar uma estação"), this);
    m_chkConfirmarUma->setObjectName(QStringLiteral("chkConfirmarUma"));
    m_chkConfirmarUma->setFont(Skin::font(8, false, true));
    m_chkConfirmarUma->setToolTip(
        QStringLiteral("Com várias estações selecionadas a pergunta é feita sempre"));
    m_chkConfirmarUma->move(8, y + 26);
    m_chkConfirmarUma->adjustSize();

    setTabOrder(m_cbTipoConexao, m_spdSalvar);
    setTabOrder(m_spdSalvar, m_spdCancelar);
    setTabOrder(m_spdCancelar, m_chkSoConfiaveis);
    setTabOrder(m_chkSoConfiaveis, m_edRepeticoes);
    setTabOrder(m_edRepeticoes, m_edPortaWol);
    setTabOrder(m_edPortaWol, m_edPrefixo);
    setTabOrder(m_edPrefixo, m_edEsperaWol);
    setTabOrder(m_edEsperaWol, m_edPortaTls);
    setTabOrder(m_edPortaTls, m_edSondagem);
    setTabOrder(m_edSondagem, m_chkAuditaAgentes);
    setTabOrder(m_chkAuditaAgentes, m_chkConfirmarUma);

    // Ticked without the certificate or the token, it would close the plain port with no agent able to
    // come through the other one: it is refused at once, saying what makes them.
    connect(m_chkSoConfiaveis, &QAbstractButton::clicked, this, [this](bool checked) {
        if (checked)
            KelvarinApplication::guarded([this] { trustedLinkReady(); });
    });
    connect(m_spdSalvar, &QAbstractButton::clicked, this, [this] { spdSalvarClick(); });
    connect(m_spdCancelar, &QAbstractButton::clicked, this, [this] { spdCancelarClick(); });
}

QString TfrmConfiguracoes::trustedLinkMissing() const
{
    const QString folder = m_databaseFolder.isEmpty() ? Database::defaultFolder() : m_databaseFolder;
    QStringList missing;
    if (!ServerIdentity::load(folder).isValid())
        missing << QStringLiteral("a chave e o certificado do servidor (kelvarin-banco certificado)");
    if (SiteToken().digest().isEmpty())
        missing << QStringLiteral("o token dos agentes (kelvarin-banco token)");
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("Somente agentes confiáveis precisa de %1. Crie com o comando indicado e "
                          "instale nos agentes antes de ligar a opção.")
        .arg(missing.join(QStringLiteral(" e de ")));
}

bool TfrmConfiguracoes::trustedLinkReady()
{
    const QString missing = trustedLinkMissing();
    if (missing.isEmpty())
        return true;
    m_chkSoConfiaveis->setChecked(false);
    MessageBox::warning(this, QStringLiteral("Configurações"), missing);
    return false;
}

void TfrmConfiguracoes::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window brought back from a minimise is the same showing: nothing is read again.
    if (event->spontaneous())
        return;
    placeOverConsole();
    FormShow();
}

void TfrmConfiguracoes::closeEvent(QCloseEvent* event)
{
    FormClose();
    // Accepting only hides the window: it lives as long as the program.
    event->accept();
}

void TfrmConfiguracoes::placeOverConsole()
{
    if (!m_placeOver)
        return;
    const QRect console = m_placeOver->frameGeometry();
    const QRect own = frameGeometry();
    move(console.center() - QPoint(own.width() / 2, own.height() / 2));
}

void TfrmConfiguracoes::FormShow()
{
    KelvarinApplication::guarded([this] {
        m_cbTipoConexao->setFocus();
        // Only the two values the agent link knows are put in; anything else (another case,
        // empty, no row at all) leaves the text as the operator last left it.
        const QString stored = m_register->readConfig().tipoConex;
        if (stored == kIp || stored == kHost)
            m_cbTipoConexao->setCurrentIndex(
                m_cbTipoConexao->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive));
        m_chkSoConfiaveis->setChecked(m_register->onlyTrustedAgents());
        const WakeSettings::Values wake = m_register->wakeSettings();
        m_edRepeticoes->setValue(wake.repeats);
        m_edPortaWol->setValue(wake.port);
        m_edPrefixo->setValue(wake.prefixLength);
        m_edEsperaWol->setValue(wake.waitSeconds);
        m_edPortaTls->setValue(m_register->agentTlsPort());
        m_chkAuditaAgentes->setChecked(m_register->auditSettings().agentConnections);
        m_chkConfirmarUma->setChecked(m_register->confirmSingleCommand());
        m_edSondagem->setValue(m_register->presenceInterval());
    });
}

void TfrmConfiguracoes::spdSalvarClick()
{
    KelvarinApplication::guarded([this] {
        // The agent link knows only these two words; any other text would leave every agent
        // unmatched without a word, so it is refused before anything is asked or stored.
        const QString tipoConex = asciiUpper(m_cbTipoConexao->currentText());
        if (tipoConex != kIp && tipoConex != kHost) {
            MessageBox::warning(this, QStringLiteral("Configurações"), kTipoConexInvalido);
            return;
        }
        if (m_chkSoConfiaveis->isChecked() && !m_register->onlyTrustedAgents() && !trustedLinkReady())
            return;
        if (!MessageBox::question(
                this, QStringLiteral("Configurações"), QStringLiteral("Deseja Salvar as Configurações?")))
            return;
        m_register->saveTipoConex(tipoConex);
        // Written only when changed: turning it over restarts the agent listeners.
        if (m_chkSoConfiaveis->isChecked() != m_register->onlyTrustedAgents())
            m_register->setOnlyTrustedAgents(m_chkSoConfiaveis->isChecked());
        // Written only when changed, so a database without their columns keeps none until then.
        WakeSettings::Values wake;
        wake.repeats = m_edRepeticoes->value();
        wake.port = m_edPortaWol->value();
        wake.prefixLength = m_edPrefixo->value();
        wake.waitSeconds = m_edEsperaWol->value();
        const WakeSettings::Values stored = m_register->wakeSettings();
        if (wake.repeats != stored.repeats || wake.port != stored.port
            || wake.prefixLength != stored.prefixLength || wake.waitSeconds != stored.waitSeconds)
            m_register->setWakeSettings(wake);
        // Written only when changed: moving it restarts the TLS listener.
        if (m_edPortaTls->value() != m_register->agentTlsPort())
            m_register->setAgentTlsPort(m_edPortaTls->value());
        // Written only when changed, so a register without the column keeps none until then.
        AuditSettings::Values audit = m_register->auditSettings();
        if (m_chkAuditaAgentes->isChecked() != audit.agentConnections) {
            audit.agentConnections = m_chkAuditaAgentes->isChecked();
            m_register->setAuditSettings(audit);
        }
        // Written only when changed, so a register without its column keeps none until then.
        if (m_chkConfirmarUma->isChecked() != m_register->confirmSingleCommand())
            m_register->setConfirmSingleCommand(m_chkConfirmarUma->isChecked());
        if (m_edSondagem->value() != m_register->presenceInterval())
            m_register->setPresenceInterval(m_edSondagem->value());
    });
}

void TfrmConfiguracoes::spdCancelarClick()
{
    KelvarinApplication::guarded([this] { close(); });
}

void TfrmConfiguracoes::FormClose()
{
    // Every save is written whole at once, so no half-made change is left to drop here; the
    // combo box keeps its text for the next showing, which reads the stored value afresh.
    KelvarinApplication::guarded([this] { m_cbTipoConexao->hidePopup(); });
}
