// SPDX-License-Identifier: GPL-3.0-or-later
// The console's web panel: rooms as tiles, the stations in a table with search, their state and the four
// commands, kept up to date by asking the API every few seconds. The operator's token is kept for this tab
// only (sessionStorage) and goes in the Authorization header, never in an address.
'use strict';

const CHAVE = 'kelvarin-token';
const INTERVALO_MS = 5000;

const ESTADOS = {
  'agente': ['estado-agente.svg', 'Agente conectado'],
  'agente-em-outro-console': ['estado-outro.svg', 'Agente em outro console'],
  'ligada-sem-agente': ['estado-ligada.svg', 'Ligada sem agente'],
  'sem-resposta': ['estado-sem-resposta.svg', 'Sem resposta'],
  'desconhecido': ['estado-desconhecido.svg', 'Desconhecido'],
};

const COMANDOS = [
  ['ligar', 'Ligar'],
  ['reiniciar', 'Reiniciar'],
  ['desligar', 'Desligar'],
  ['capturar-mac', 'Capturar MAC'],
];

const $ = (id) => document.getElementById(id);

let estacoes = [];
let salaEscolhida = '';
let temporizador = null;
let pendente = null;

function token() {
  return sessionStorage.getItem(CHAVE) || '';
}

async function chamar(metodo, caminho, corpo) {
  // The token this call was made with: a refusal that comes late must not forget one entered since.
  const usado = token();
  const opcoes = { method: metodo, headers: { 'Authorization': 'Bearer ' + usado }, cache: 'no-store' };
  if (corpo !== undefined) {
    opcoes.headers['Content-Type'] = 'application/json';
    opcoes.body = JSON.stringify(corpo);
  }
  const resposta = await fetch(caminho, opcoes);
  let dados = null;
  try {
    dados = await resposta.json();
  } catch (e) {
    dados = null;
  }
  if (resposta.status === 401) {
    if (token() === usado) sair('Token recusado: entre de novo.');
    throw new Error('não autorizado');
  }
  if (!resposta.ok) {
    throw new Error((dados && dados.erro) || ('erro ' + resposta.status));
  }
  return dados;
}

function mostrarEntrada(mensagem) {
  $('painel').hidden = true;
  $('sair').hidden = true;
  $('entrada').hidden = false;
  $('erroEntrada').textContent = mensagem || '';
  $('operador').textContent = '';
  $('token').focus();
}

function sair(mensagem) {
  sessionStorage.removeItem(CHAVE);
  if (temporizador) {
    clearInterval(temporizador);
    temporizador = null;
  }
  mostrarEntrada(mensagem);
}

async function entrar(valor) {
  sessionStorage.setItem(CHAVE, valor.trim());
  try {
    await atualizar();
  } catch (e) {
    if (token()) {
      sair('Não foi possível entrar: ' + e.message);
    }
    return;
  }
  $('entrada').hidden = true;
  $('painel').hidden = false;
  $('sair').hidden = false;
  if (!temporizador) {
    temporizador = setInterval(() => atualizar().catch(aviso), INTERVALO_MS);
  }
}

function aviso(e) {
  $('atualizado').textContent = 'Falha ao atualizar: ' + e.message;
}

async function atualizar() {
  const [lista, salas] = await Promise.all([chamar('GET', '/api/v1/estacoes'), chamar('GET', '/api/v1/salas')]);
  estacoes = lista.estacoes || [];
  desenharSalas(salas.salas || []);
  desenharEstacoes();
  $('atualizado').textContent = 'Atualizado às ' + new Date().toLocaleTimeString('pt-BR');
}

function elemento(tag, texto, classe) {
  const e = document.createElement(tag);
  if (texto !== undefined) e.textContent = texto;
  if (classe) e.className = classe;
  return e;
}

function desenharSalas(salas) {
  const caixa = $('salas');
  caixa.replaceChildren();
  const todas = [{ sala: '', estacoes: estacoes.length, comAgente: estacoes.filter(comAgente).length }].concat(salas);
  for (const s of todas) {
    const b = elemento('button', undefined, 'sala' + (s.sala === salaEscolhida ? ' escolhida' : ''));
    b.type = 'button';
    b.dataset.sala = s.sala;
    b.append(elemento('strong', s.sala || 'Todas'));
    b.append(elemento('span', s.estacoes + (s.estacoes === 1 ? ' estação, ' : ' estações, ') + s.comAgente + ' com agente'));
    b.addEventListener('click', () => {
      salaEscolhida = s.sala;
      $('acoesSala').hidden = !salaEscolhida;
      $('nomeSala').textContent = salaEscolhida ? 'Sala ' + salaEscolhida + ':' : '';
      desenharSalas(salas);
      desenharEstacoes();
    });
    caixa.append(b);
  }
}

function comAgente(e) {
  return e.estado === 'agente' || e.estado === 'agente-em-outro-console';
}

function visiveis() {
  const busca = $('busca').value.trim().toLowerCase();
  return estacoes.filter((e) => {
    if (salaEscolhida && (e.sala || '').toLowerCase() !== salaEscolhida.toLowerCase()) return false;
    if (!busca) return true;
    return [e.nome, e.sala, e.ip, e.host].some((v) => (v || '').toLowerCase().includes(busca));
  });
}

function desenharEstacoes() {
  const corpo = $('estacoes');
  corpo.replaceChildren();
  for (const e of visiveis()) {
    const linha = elemento('tr');
    linha.dataset.nome = e.nome;
    const [icone, texto] = ESTADOS[e.estado] || ESTADOS['desconhecido'];
    const estado = elemento('td');
    const rotulo = elemento('span', undefined, 'estado');
    const img = elemento('img');
    img.src = '/painel/' + icone;
    img.alt = texto;
    img.title = texto;
    rotulo.append(img, elemento('span', texto));
    estado.append(rotulo);
    linha.append(estado, elemento('td', e.nome), elemento('td', e.sala || '-', 'larga'), elemento('td', e.ip, 'larga'));
    const comandos = elemento('td', undefined, 'comandos');
    const botoes = elemento('div');
    comandos.append(botoes);
    for (const [acao, nome] of COMANDOS) {
      const b = elemento('button', nome);
      b.type = 'button';
      b.dataset.acao = acao;
      b.addEventListener('click', () => perguntar(nome + ' ' + e.nome + '?', '/api/v1/estacoes/' + encodeURIComponent(e.nome) + '/' + acao));
      botoes.append(b);
    }
    linha.append(comandos);
    corpo.append(linha);
  }
}

function perguntar(pergunta, caminho) {
  pendente = caminho;
  $('pergunta').textContent = pergunta;
  $('confirmacao').hidden = false;
  $('confirmar').focus();
}

async function executar() {
  const caminho = pendente;
  pendente = null;
  $('confirmacao').hidden = true;
  if (!caminho) return;
  try {
    const r = await chamar('POST', caminho);
    for (const item of r.resultados || []) {
      mensagem(item.estacao + ': ' + item.mensagem + (item.detalhe ? ' (' + item.detalhe + ')' : ''), !item.alcancada);
    }
  } catch (e) {
    mensagem(e.message, true);
  }
  atualizar().catch(aviso);
}

function mensagem(texto, falhou) {
  const p = elemento('p', new Date().toLocaleTimeString('pt-BR') + ' - ' + texto, falhou ? 'falhou' : '');
  const caixa = $('mensagens');
  caixa.prepend(p);
  while (caixa.children.length > 8) caixa.lastChild.remove();
}

$('formEntrada').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const valor = $('token').value;
  $('token').value = '';
  entrar(valor);
});
$('sair').addEventListener('click', () => sair(''));
$('busca').addEventListener('input', desenharEstacoes);
$('confirmar').addEventListener('click', executar);
$('cancelar').addEventListener('click', () => {
  pendente = null;
  $('confirmacao').hidden = true;
});
for (const b of $('acoesSala').querySelectorAll('button')) {
  b.addEventListener('click', () => {
    const nome = b.textContent;
    perguntar(nome + ' ' + salaEscolhida + '?', '/api/v1/salas/' + encodeURIComponent(salaEscolhida) + '/' + b.dataset.acao);
  });
}

if (token()) {
  entrar(token());
} else {
  mostrarEntrada('');
}
