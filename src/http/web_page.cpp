// The page "/web": one self-contained HTML file, its style and script inline
// and allowed by their hashes in the Content-Security-Policy. It is plain
// ASCII (accents as HTML entities and \u escapes), so the compiler's
// ISO-8859-1 charset leaves it as written and it is valid UTF-8.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <string_view>

#include "core/text.h"
#include "http/http.h"
#include "http/pages.h"
#include "http/http_state.h"
#include "http/websocket_session.h"
#include "net/socket.h"

namespace tarvo {

namespace {

// The page is sent as one string built from fixed pieces in this order: kHead, kStyle, kBodyOpen,
// the optional data- attributes, kBody, kScript, kTail. kHead ends on an open style tag, so
// kStyle's bytes are exactly the stylesheet's contents. The style-src hash in page_web_chat is
// taken over kStyle alone. Any byte placed between this tag and kBodyOpen's closing tag, even a
// newline, would stop the stylesheet from matching its hash, and the browser would then ignore the
// whole style block.
constexpr std::string_view kHead = R"HTML(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Bate-papo</title>
<style>)HTML";

// Colours: light and dark both keep text at 4.5:1 or better on its
// background. The log never scrolls smoothly: a smooth scroll still under
// way when the next line arrives would look like a reader who scrolled up.
constexpr std::string_view kStyle = R"CSS(
*,*::before,*::after{box-sizing:border-box}
:root{--fundo:#f4f1ec;--texto:#1a1a1a;--painel:#fff;--borda:#6b6b6b;--suave:#4a4a4a;--pvt:#004080;--entra:#005a00;--adm:#a00000;--botao:#2d5a3d;--botao-foco:#1f4029;--topo:#5a3a22;--link:#0645ad;--foco:#b34700;--realce:#fff1c9}
html{font-size:100%}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;font-size:1rem;line-height:1.45;color:var(--texto);background:var(--fundo);height:100vh;height:100dvh;display:flex;flex-direction:column}
.oculto{position:absolute;top:0;left:0;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0}
.pular{position:absolute;left:0.5rem;top:-10rem;background:#1a1a1a;color:#fff;padding:0.5rem 1rem;z-index:10}
.pular:focus{top:0.5rem}
.topo{flex:none;display:flex;flex-wrap:wrap;align-items:baseline;gap:0 1rem;padding:0.5rem 1rem;background:var(--topo);color:#fff}
.topo h1{font-size:1.25rem;margin:0}
#estado{margin:0;font-size:0.95rem}
.grade{position:relative;flex:1;min-height:0;display:flex;flex-direction:column}
.rolagem{position:relative;flex:1;min-height:0;overflow-y:auto;display:flex;flex-direction:column;gap:0.75rem;padding:0.75rem}
h2,h3{font-size:1rem;margin:0 0 0.25rem}
.conversa{position:relative}
.lista-msg{list-style:none;margin:0;padding:0.5rem;background:var(--painel);border:1px solid var(--borda);border-radius:0.25rem;overflow-y:auto;overflow-wrap:anywhere;white-space:pre-wrap;scroll-behavior:auto}
#mensagens{height:55vh;height:55dvh;min-height:12rem}
#particulares{max-height:20vh;min-height:3rem}
.lista-msg>li{padding:0.125rem 0}
.quem{font-weight:700}
.hora{margin-left:0.5rem;font-size:0.8rem;color:var(--suave);white-space:nowrap}
.m-p,.m-o{color:var(--pvt)}
.m-e{color:var(--entra)}
.m-a,.m-r{color:var(--adm);font-weight:700}
.m-s{color:var(--suave);font-style:italic}
.mencao{background:var(--realce);border-left:4px solid var(--foco);padding-left:0.375rem}
.selo{font-size:0.8rem;font-weight:700;border:1px solid currentColor;border-radius:0.25rem;padding:0 0.25rem}
.lista-msg>li.divisor{margin:0.25rem 0;border-top:2px solid var(--adm);color:var(--adm);font-weight:700;font-size:0.9rem;text-align:center}
.lista-msg>li.hist{color:var(--suave);border-left:3px dotted var(--borda);padding-left:0.375rem}
.lista-msg>li.anteriores{margin:0.25rem 0;border-top:2px dashed var(--borda);color:var(--suave);font-weight:700;font-size:0.9rem;text-align:center}
#achados{list-style:none;margin:0.25rem 0 0;padding:0;overflow-wrap:anywhere;white-space:pre-wrap}
#achados>li{padding:0.25rem 0;border-bottom:1px solid var(--borda)}
a{color:var(--link)}
.novas{position:absolute;right:1rem;bottom:0.75rem;box-shadow:0 2px 6px rgba(0,0,0,0.35)}
.envio{flex:none;background:var(--fundo);padding:0.5rem 0.75rem;border-top:1px solid var(--borda)}
.envio label{display:block;font-weight:600}
.linha{display:flex;gap:0.5rem;flex-wrap:wrap}
.linha>input,.linha>select{flex:1 1 10rem;min-width:0}
.bloco-senha{flex:1 1 100%;display:flex;flex-direction:column}
.bloco-senha label{font-weight:600}
input,select,button{font:inherit;padding:0.5rem 0.75rem;border:2px solid var(--suave);border-radius:0.25rem;min-height:2.75rem;background:var(--painel);color:var(--texto)}
input[aria-invalid="true"]{border-color:var(--adm)}
button{background:var(--botao);color:#fff;border-color:var(--botao);cursor:pointer}
button:hover{background:var(--botao-foco);border-color:var(--botao-foco)}
:focus-visible{outline:3px solid var(--foco);outline-offset:2px}
#pessoas{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:0.5rem}
#pessoas li{align-self:center}
#pessoas button{background:var(--painel);color:var(--pvt);border-color:var(--pvt)}
.botoes{display:flex;flex-wrap:wrap;gap:0.5rem}
.bloco{margin-bottom:1rem}
.dica,.vazio{margin:0 0 0.25rem;color:var(--suave);font-size:0.9rem}
.erro{margin:0.25rem 0 0;color:var(--adm);font-weight:700}
.aviso{margin:0.25rem 0 0;font-size:0.9rem}
#destino{margin:0.25rem 0}
[hidden]{display:none!important}
@media (prefers-color-scheme:dark){
:root{--fundo:#16181b;--texto:#e8e6e3;--painel:#1f2226;--borda:#8a8f96;--suave:#b9bcc0;--pvt:#9ccbff;--entra:#8fdc8f;--adm:#ff9c9c;--botao:#2f6b45;--botao-foco:#3c8256;--topo:#3b2616;--link:#9ccbff;--foco:#ffb066;--realce:#3d3418}
.pular{background:#e8e6e3;color:#16181b}
}
@media (max-height:40rem){
.topo{padding:0.125rem 0.75rem}
.topo h1{font-size:1rem}
.envio{padding:0.25rem 0.75rem}
#mensagens{height:auto;min-height:8rem;max-height:60vh}
.envio .dica{display:none}
}
@media (max-width:22rem){
.linha>input{flex-basis:4rem}
.linha button{padding:0.5rem}
}
@media (min-width:56rem) and (min-height:30rem){
.rolagem{display:contents}
.grade{padding:0.75rem;gap:0.75rem;display:grid;grid-template-columns:1fr 20rem;grid-template-rows:1fr auto auto;grid-template-areas:"conversa lateral" "particular lateral" "envio lateral"}
.conversa{grid-area:conversa;display:flex;flex-direction:column;min-height:0}
#mensagens{flex:1;height:auto;min-height:0}
.particular{grid-area:particular}
.envio{grid-area:envio;border-top:0;padding:0.5rem 0}
.lateral{grid-area:lateral;overflow-y:auto;min-height:0}
}
@media (prefers-reduced-motion:reduce){*{animation:none!important;transition:none!important}}
)CSS";

// Closes the style element and the head, then leaves the body tag open with no closing '>'. This
// lets page_web_chat append data-efeitos, data-historico and data-recusa, each with its own
// leading space, before kBody supplies the '>'. The script reads these attributes at start with
// document.body.hasAttribute. An attribute that is left out means the matching feature stays off:
// no '#' warning, the search form stays hidden, and the page keeps reconnecting after a close.
constexpr std::string_view kBodyOpen = "</style>\n</head>\n<body";

// The markup begins with the '>' that ends the body tag, and it ends on an open script tag, so
// kScript's bytes are the script's exact text. Every id here is looked up once by getElementById
// when the script starts. Renaming an element here without also renaming it in the script leaves
// that variable null, and the script throws the first time it uses it. No element carries an
// inline event-handler attribute, because a script-src hash does not allow such attributes. All
// handlers are attached by the script instead, which runs after the whole body exists.
constexpr std::string_view kBody = R"HTML(>
<a class="pular" href="#entrada">Pular para o campo de mensagem</a>
<header class="topo">
<h1>Bate-papo</h1>
<p id="estado" role="status">Conectando&hellip;</p>
</header>
<main class="grade">
<div class="rolagem">
<section class="conversa" aria-labelledby="t-conversa">
<h2 id="t-conversa" class="oculto">Conversa</h2>
<ol id="mensagens" class="lista-msg" aria-labelledby="t-conversa" tabindex="0"></ol>
<button type="button" id="novas" class="novas" hidden>Novas mensagens (0)</button>
</section>
<section class="particular" aria-labelledby="t-pvt">
<h2 id="t-pvt">Particulares e avisos</h2>
<p id="pvt-vazio" class="vazio">Nenhuma mensagem particular.</p>
<ol id="particulares" class="lista-msg" aria-labelledby="t-pvt" tabindex="0" hidden></ol>
</section>
<section class="lateral" aria-labelledby="t-lateral">
<h2 id="t-lateral" class="oculto">Salas, pessoas e ajuda</h2>
<div class="bloco">
<label for="sala">Sala</label>
<div class="linha"><select id="sala"><option value="">&ndash;</option></select><button type="button" id="mudar-sala">Mudar de sala</button></div>
</div>
<div class="bloco">
<h3 id="t-pessoas">Pessoas na sala <span id="contagem"></span></h3>
<p class="dica">Escolha um nome para mandar uma mensagem particular.</p>
<ul id="pessoas" aria-labelledby="t-pessoas"></ul>
</div>
<div class="bloco">
<h3>Ajuda</h3>
<div class="botoes"><button type="button" data-linha="?">Ajuda</button><button type="button" data-linha="?n">Normas</button><button type="button" data-linha="?quem">Quem est&aacute; na sala</button><button type="button" data-linha="?salas">Lista de salas</button></div>
</div>
<form id="f-busca" class="bloco" role="search" aria-labelledby="t-busca" hidden>
<h3 id="t-busca">Buscar na sala</h3>
<label for="busca">Palavras</label>
<div class="linha"><input id="busca" name="busca" type="search" maxlength="60" autocomplete="off" spellcheck="false"><button type="submit">Buscar</button></div>
</form>
<div id="resultados" class="bloco" role="region" aria-labelledby="t-resultados" hidden>
<h3 id="t-resultados" tabindex="-1"></h3>
<ul id="achados" aria-labelledby="t-resultados"></ul>
</div>
<div class="bloco">
<label for="leitura">Ler em voz alta</label>
<select id="leitura"><option value="tudo">Tudo</option><option value="particulares">Particulares e men&ccedil;&otilde;es</option><option value="nada">Nada</option></select>
</div>
<div class="bloco" id="bloco-notificar" hidden>
<h3>Notifica&ccedil;&otilde;es</h3>
<p id="notificar-estado" class="dica"></p>
<button type="button" id="notificar">Ativar notifica&ccedil;&otilde;es</button>
</div>
<button type="button" id="reconectar" hidden>Entrar de novo</button>
</section>
</div>
<form id="f-envio" class="envio" aria-label="Enviar">
<label id="rotulo-entrada" for="entrada">Seu apelido</label>
<p id="destino" hidden><span id="destino-texto"></span> <button type="button" id="cancelar-pvt">Sair do particular</button></p>
<div class="linha"><input id="entrada" name="entrada" type="text" maxlength="300" enterkeyhint="send" autocapitalize="off" spellcheck="false" autocomplete="username"><div id="bloco-senha" class="bloco-senha"><label for="senha">Senha (s&oacute; para apelido registrado)</label><input id="senha" name="senha" type="password" maxlength="64" autocomplete="current-password"></div><button type="submit" id="enviar">Enviar</button></div>
<p id="erro" class="erro" hidden></p>
<p id="aviso" class="aviso" hidden></p>
<p class="dica">Setas para cima e para baixo repetem o que voc&ecirc; j&aacute; enviou.</p>
</form>
<div id="anuncios" class="oculto" aria-live="polite"></div>
<div id="alertas" class="oculto" aria-live="assertive"></div>
</main>
<script>)HTML";

// Screen readers hear each message once, from the two hidden live regions
// (polite, assertive); the lists themselves are not live, so a message's
// time and structure are read only when the reader goes to it. The status
// line is the third live region: connection state, and nothing else.
constexpr std::string_view kScript = R"JS(
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var log = $('mensagens'), pvt = $('particulares'), pvtVazio = $('pvt-vazio');
  var estado = $('estado'), form = $('f-envio'), entrada = $('entrada'), rotulo = $('rotulo-entrada');
  var sala = $('sala'), pessoas = $('pessoas'), contagem = $('contagem'), novasBotao = $('novas');
  var destino = $('destino'), destinoTexto = $('destino-texto'), reconectar = $('reconectar');
  var erro = $('erro'), avisoEl = $('aviso'), leituraEl = $('leitura');
  var senhaCampo = $('senha'), blocoSenha = $('bloco-senha');
  var notificarBloco = $('bloco-notificar'), notificarBotao = $('notificar'), notificarEstado = $('notificar-estado');
  var anuncios = $('anuncios'), alertas = $('alertas');
  var buscaForm = $('f-busca'), buscaCampo = $('busca'), resultados = $('resultados');
  var resultadosTitulo = $('t-resultados'), achados = $('achados');
  var MAX = 500, TITULO = document.title, ESPERA_APELIDO = 10, MINUTO = 60000;
  // "#" in a room line is refused unless the server allows effects.
  var efeitos = document.body.hasAttribute('data-efeitos');
  var recusa = document.body.hasAttribute('data-recusa');
  // The search field is there only where rooms keep their lines.
  if (document.body.hasAttribute('data-historico')) $('f-busca').hidden = false;
  var ws = null, tentativas = 0, timer = null, caiu = false, saindo = false, linhaQueda = null;
  var naConversa = false, apelido = '', apelidoTentado = '', salaAtual = '', paraQuem = '';
  var fixos = [], coletando = false, salas = null, pedidoSalas = 0, salasPedidas = false;
  var seguindo = true, novasDe = -1, naoLidas = 0, retido = false;
  // A reconnection enters again quietly, back in the room it was in: nothing
  // is announced until then, nor what the server wrote in that same second.
  var reentrando = false, silencioAte = -1, salaVolta = '';
  var retentarAte = 0, retentarTimer = null;
  var historico = [], posHistorico = 0, rascunho = '';
  // The password goes only to the server: never shown, never recalled. It is
  // kept for this page's life so that a reconnection enters again by itself.
  var senha = '', secreto = false;
  // The line last sent, to put back when the server did not deliver it.
  var ultima = null;
  var listagem = null, listagemTimer = null, listagemCalada = false;
  var divisorPendente = false, notificar = false;

  // The seat the server holds for this tab ("*retomar"): its token, the last
  // message id shown, the nickname and the room. Kept for this tab only
  // (never in localStorage, never in an address), so that a reconnection or
  // a reload takes the seat back instead of entering again. Ids count
  // seconds << 20 and stay exact as numbers for centuries.
  var CHAVE_SESSAO = 'bate-papo.sessao';
  var sessao = { t: '', i: 0, a: '', r: '' };
  try {
    var guardada = JSON.parse(sessionStorage.getItem(CHAVE_SESSAO) || 'null');
    if (guardada && /^[0-9a-f]{32}$/.test(guardada.t) && Number(guardada.i) >= 0) {
      sessao = { t: guardada.t, i: Number(guardada.i), a: String(guardada.a || ''), r: String(guardada.r || '') };
    }
  } catch (e) { /* no storage */ }
  function guardarSessao() {
    try {
      if (sessao.t) sessionStorage.setItem(CHAVE_SESSAO, JSON.stringify(sessao));
      else sessionStorage.removeItem(CHAVE_SESSAO);
    } catch (e) { /* no storage */ }
  }
  function esquecerSessao() { sessao = { t: '', i: 0, a: '', r: '' }; guardarSessao(); }
  // The newest id shown: a frame at or below it was shown before the
  // connection dropped. The ids of lines in the log, for history lines.
  var ultimoId = sessao.i, vistos = new Set(), vistosOrdem = [];
  function visto(id) {
    if (vistos.has(id)) return;
    vistos.add(id);
    vistosOrdem.push(id);
    if (vistosOrdem.length > 2 * MAX) vistos.delete(vistosOrdem.shift());
  }
  // While the seat is asked for, what the new connection is sent (its
  // greeting) waits: shown only if the seat is not given back.
  var retomando = false, adiadas = [], voltandoDeQueda = false;
  // A duplicated tab carries a copy of the token: the tab that takes the
  // seat tells the others, and the one that lost it stops asking.
  var canal = null;
  try { canal = new BroadcastChannel('bate-papo.lugar'); } catch (e) { canal = null; }
  // The search whose answer is awaited, and its lines as they come.
  var busca = null, buscaTimer = null;
  // After a reload: the room's last lines, asked once, go above the log.
  var recarga = null;

  // What is read aloud: everything, private messages and mentions, or
  // nothing but the answers to one's own lines.
  var leitura = 'tudo';
  try { leitura = localStorage.getItem('bate-papo.leitura') || 'tudo'; } catch (e) { /* no storage */ }
  if (!/^(tudo|particulares|nada)$/.test(leitura)) leitura = 'tudo';
  leituraEl.value = leitura;
  leituraEl.addEventListener('change', function () {
    leitura = leituraEl.value;
    try { localStorage.setItem('bate-papo.leitura', leitura); } catch (e) { /* no storage */ }
  });

  // A burst is not read line by line: past eight lines in a second the rest
  // is counted and said once a second.
  var rajadaInicio = 0, rajada = 0, caladas = 0, rajadaTimer = null;
  function fala(texto, urgente, mensagem) {
    var regiao = urgente ? alertas : anuncios;
    if (mensagem) {
      var agora = Date.now();
      if (agora - rajadaInicio > 1000) { rajadaInicio = agora; rajada = 0; }
      if (++rajada > 8) {
        caladas++;
        if (!rajadaTimer) {
          rajadaTimer = setTimeout(function () {
            rajadaTimer = null;
            var n = caladas;
            caladas = 0;
            if (n) {
              var p = document.createElement('p');
              p.textContent = n === 1 ? 'Mais 1 mensagem.' : 'Mais ' + n + ' mensagens.';
              anuncios.appendChild(p);
            }
          }, 1000);
        }
        return;
      }
    }
    var p = document.createElement('p');
    p.textContent = texto;
    regiao.appendChild(p);
    while (regiao.children.length > 20) regiao.removeChild(regiao.firstChild);
  }
  function mudarEstado(texto) { if (estado.textContent !== texto) estado.textContent = texto; }

  // The log is scrolled at most once per frame, however many lines arrive,
  // and is trimmed only while the reader follows it: lines above a reader
  // who scrolled up stay where they are.
  var descida = false, topoProprio = -1, mexeu = 0;
  function noFim(el) { return el.scrollHeight - el.scrollTop - el.clientHeight < 48; }
  function descer() {
    if (descida) return;
    descida = true;
    requestAnimationFrame(function () {
      descida = false;
      if (!seguindo) return;
      var sobra = log.children.length - MAX;
      while (sobra-- > 0) log.removeChild(log.firstChild);
      log.scrollTop = log.scrollHeight;
      topoProprio = log.scrollTop;
    });
  }
  // How many of the lines that came while the reader was scrolled up are
  // still below what the log shows.
  function contarNovas() {
    if (novasDe < 0) return 0;
    var itens = log.children, fundo = log.getBoundingClientRect().bottom - 1;
    var a = novasDe, b = itens.length;
    while (a < b) {
      var m = (a + b) >> 1;
      if (itens[m].getBoundingClientRect().top >= fundo) b = m; else a = m + 1;
    }
    var n = 0;
    for (var i = a; i < itens.length; ++i) if (itens[i].className !== 'divisor' && itens[i].className !== 'anteriores') n++;
    return n;
  }
  function mostrarNovas() {
    var n = contarNovas();
    novasBotao.textContent = 'Novas mensagens (' + n + ')';
    novasBotao.hidden = n === 0;
  }
  function seguir() { seguindo = true; novasDe = -1; mostrarNovas(); descer(); }
  ['wheel', 'touchmove', 'keydown', 'pointerdown'].forEach(function (tipo) {
    log.addEventListener(tipo, function () { mexeu = Date.now(); }, { passive: true });
  });
  log.addEventListener('scroll', function () {
    // The page's own scrolling, or a layout change under it, is not the
    // reader leaving the end.
    var doLeitor = Date.now() - mexeu < 1000;
    if (!doLeitor && (descida || Math.abs(log.scrollTop - topoProprio) < 2)) return;
    var antes = seguindo;
    seguindo = noFim(log);
    if (seguindo) { novasDe = -1; if (!antes) descer(); }
    mostrarNovas();
  });
  if (window.ResizeObserver) new ResizeObserver(function () { if (seguindo) descer(); }).observe(log);
  novasBotao.addEventListener('click', function () { seguir(); log.focus(); });

  function doisDigitos(n) { return (n < 10 ? '0' : '') + n; }
  // Web addresses become links: http://, https:// (any case) and www.;
  // punctuation after an address is not part of it, nor a closing bracket
  // that the address did not open.
  function fimDoEndereco(url) {
    for (;;) {
      var ult = url.charAt(url.length - 1);
      if (/[.,;:!?'"\u00bb*]/.test(ult)) { url = url.slice(0, -1); continue; }
      var par = { ')': '(', ']': '[', '}': '{' }[ult];
      if (par && url.split(par).length < url.split(ult).length) { url = url.slice(0, -1); continue; }
      return url;
    }
  }
  function comLinks(el, texto) {
    var re = /(^|[^\w@.\/])((?:https?:\/\/|www\.)[^\s"<>]+)/gi, m, de = 0;
    while ((m = re.exec(texto))) {
      var inicio = m.index + m[1].length, url = fimDoEndereco(m[2]);
      var href = /^www\./i.test(url) ? 'http://' + url : url.replace(/^https?/i, function (x) { return x.toLowerCase(); });
      if (!/^https?:\/\/[^\/?#\s.]+(\.[^\/?#\s.]+)*[^\/?#\s]*/.test(href) || href.length < 9 ||
          (/^www\./i.test(url) && !/^www\.[^.\/]+\.[^.\/]/i.test(url))) {
        re.lastIndex = inicio + m[2].length;
        continue;
      }
      if (inicio > de) el.appendChild(document.createTextNode(texto.slice(de, inicio)));
      var a = document.createElement('a');
      a.href = href; a.target = '_blank'; a.rel = 'noopener noreferrer';
      a.textContent = url;
      el.appendChild(a);
      de = inicio + url.length;
      re.lastIndex = de;
    }
    if (de < texto.length) el.appendChild(document.createTextNode(texto.slice(de)));
  }
  // The sender apart from the text: " ana. oi", " ana(pvt+): oi", "Voc\u00ea para ana: oi".
  function partes(t, c) {
    var m = null;
    if (c === 'n') m = /^ ([^\s(]{1,12})([.:]) ([\s\S]*)$/.exec(t);
    else if (c === 'p') m = /^ ([^\s(]{1,12})(\(pvt\+?\)[.:]) ([\s\S]*)$/.exec(t);
    else if (c === 'o') {
      m = /^Voc\u00ea para ([^\s:]{1,12}): ([\s\S]*)$/.exec(t);
      return m ? { antes: 'Voc\u00ea para ', quem: m[1], sep: ':', texto: m[2] } : null;
    }
    return m ? { antes: '', quem: m[1], sep: m[2], texto: m[3] } : null;
  }
  function mesmoNome(a, b) { return a.toLowerCase() === b.toLowerCase(); }
  // A message of somebody else that names the reader.
  function mencionaMe(q) {
    if (!apelido || !q || mesmoNome(q.quem, apelido)) return false;
    var nome = apelido.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return new RegExp('(^|[^0-9A-Za-z\u00c0-\u00ff_])' + nome + '(?![0-9A-Za-z\u00c0-\u00ff_])', 'i').test(q.texto);
  }
  // One message as a list item: sender, text with links, time; a line of
  // the room's history says so to a screen reader as well.
  function montar(t, c, s, q, mencao, hist) {
    var li = document.createElement('li'), corpo = document.createElement('span');
    li.className = 'm-' + c + (mencao ? ' mencao' : '') + (hist ? ' hist' : '');
    if (hist) {
      var rotuloHist = document.createElement('span');
      rotuloHist.className = 'oculto'; rotuloHist.textContent = 'Hist\u00f3rico: ';
      li.appendChild(rotuloHist);
    }
    if (mencao) {
      var selo = document.createElement('span');
      selo.className = 'selo'; selo.textContent = 'men\u00e7\u00e3o';
      li.appendChild(selo);
      li.appendChild(document.createTextNode(' '));
    }
    if (q) {
      var b = document.createElement('bdi');
      if (q.antes) li.appendChild(document.createTextNode(q.antes));
      b.className = 'quem'; b.textContent = q.quem;
      li.appendChild(b);
      li.appendChild(document.createTextNode(q.sep + ' '));
      t = q.texto;
    }
    corpo.dir = 'auto';
    comLinks(corpo, t);
    li.appendChild(corpo);
    if (s) {
      var d = new Date(s * 1000), h = document.createElement('time');
      h.className = 'hora';
      h.dateTime = d.toISOString();
      h.textContent = doisDigitos(d.getHours()) + ':' + doisDigitos(d.getMinutes());
      // A line of another day (history, a search) shows its day too.
      if (d.toDateString() !== new Date().toDateString()) {
        h.textContent = doisDigitos(d.getDate()) + '/' + doisDigitos(d.getMonth() + 1) + ' ' + h.textContent;
      }
      li.appendChild(document.createTextNode(' '));
      li.appendChild(h);
    }
    return li;
  }
  function adicionar(el, t, c, s, q, mencao, hist) {
    var li = montar(t, c, s, q, mencao, hist);
    if (el === log && divisorPendente) {
      divisorPendente = false;
      var velho = log.querySelector('.divisor');
      if (velho) log.removeChild(velho);
      var div = document.createElement('li');
      div.className = 'divisor';
      div.textContent = 'Mensagens n\u00e3o lidas';
      log.appendChild(div);
    }
    el.appendChild(li);
    if (el === pvt) {
      while (pvt.children.length > MAX) pvt.removeChild(pvt.firstChild);
      pvt.hidden = false; pvtVazio.hidden = true; pvt.scrollTop = pvt.scrollHeight;
      return li;
    }
    if (seguindo) descer();
    else {
      if (novasDe < 0) novasDe = log.children.length - 1;
      mostrarNovas();
    }
    return li;
  }
  function sistema(texto) { return adicionar(log, texto, 's', 0, null, false); }

  // The input's description: the reason a line was refused, and a warning
  // about the line being typed.
  function descrever() {
    var ids = [];
    if (!erro.hidden) ids.push('erro');
    if (!avisoEl.hidden) ids.push('aviso');
    if (ids.length) entrada.setAttribute('aria-describedby', ids.join(' '));
    else entrada.removeAttribute('aria-describedby');
  }
  function marcarErro(texto) {
    erro.textContent = texto;
    erro.hidden = false;
    entrada.setAttribute('aria-invalid', 'true');
    descrever();
  }
  function limparErro() {
    if (erro.hidden) return;
    erro.hidden = true;
    erro.textContent = '';
    entrada.removeAttribute('aria-invalid');
    descrever();
  }

  function mostrarPessoas() {
    pessoas.textContent = '';
    fixos.forEach(function (n) {
      var li = document.createElement('li');
      if (apelido && mesmoNome(n, apelido)) {
        li.textContent = n + ' (voc\u00ea)';
      } else {
        var b = document.createElement('button');
        b.type = 'button';
        b.textContent = n;
        b.setAttribute('aria-label', 'Mensagem particular para ' + n);
        b.addEventListener('click', function () { escolher(n); });
        li.appendChild(b);
      }
      pessoas.appendChild(li);
    });
    contagem.textContent = '(' + fixos.length + ')';
  }
  // Outside the chat the line is a nickname, whatever was chosen before.
  function mostrarRotulo() {
    var pvtAtivo = naConversa && paraQuem;
    destino.hidden = !pvtAtivo;
    rotulo.textContent = !naConversa ? 'Seu apelido'
      : pvtAtivo ? 'Mensagem particular para ' + paraQuem : 'Mensagem para a sala ' + salaAtual;
  }
  // Before the entry the line is the nickname, with the password beside it.
  function modoEntrada() {
    blocoSenha.hidden = naConversa;
    entrada.setAttribute('autocomplete', naConversa ? 'off' : 'username');
    mostrarRotulo();
  }
  // The registration dialogues ask for a password in the message line: that
  // one line is masked and kept out of the recall list.
  function modoSecreto(sim) {
    secreto = sim;
    entrada.type = sim ? 'password' : 'text';
    entrada.setAttribute('autocomplete', sim ? 'new-password' : naConversa ? 'off' : 'username');
  }
  function pedeSenha(t) {
    return /^\*\.(Digite uma senha|Repita a senha|E-mail confere; digite uma nova senha)/.test(t) ||
      /^> (A senha .*(digite|escolha) outra|As senhas s\u00e3o diferentes)/.test(t);
  }
  function escolher(n) {
    paraQuem = n;
    destinoTexto.textContent = 'Particular para ' + n + ' (Esc sai)';
    mostrarRotulo();
    avisar();
    entrada.focus();
  }
  function cancelarParticular() {
    if (!paraQuem) return;
    paraQuem = '';
    mostrarRotulo();
    avisar();
  }
  // The room selector shows the current room; the status line changes only
  // when the room does.
  function selecionarSala() {
    var achou = false;
    for (var i = 0; i < sala.options.length; ++i) {
      if (sala.options[i].value === salaAtual) { sala.selectedIndex = i; achou = true; }
    }
    if (!achou && salaAtual) {
      var o = document.createElement('option');
      o.value = salaAtual; o.textContent = 'Sala ' + salaAtual;
      sala.appendChild(o); sala.value = salaAtual;
    }
  }
  function mudouSala() {
    selecionarSala();
    mostrarRotulo();
    if (reentrando) {
      if (salaVolta && salaAtual !== salaVolta) return;
      voltou();
      return;
    }
    mudarEstado('Conectado como ' + apelido + ', sala ' + salaAtual);
  }
  function voltou() {
    reentrando = false;
    salaVolta = '';
    silencioAte = agoraServidor;
    mudarEstado('De volta \u00e0 sala ' + salaAtual);
  }
  var agoraServidor = 0;
  function entrou() {
    naConversa = true;
    // Entering weighs like two more lines.
    contarPontos(2);
    contarPontos(3);
    if (apelidoTentado) apelido = apelidoTentado;
    pararRetentativas();
    modoEntrada();
    if (reentrando && salaVolta && salaVolta !== '0') {
      // Back to the room it was in, once the entry's own lines have been
      // counted by the anti-flood.
      var alvo = salaVolta;
      setTimeout(function () {
        if (!naConversa || !reentrando) return;
        if (salaAtual !== alvo) enviar('/' + alvo);
        setTimeout(function () { if (naConversa && reentrando) voltou(); }, 10000);
      }, 3000);
    }
    pedirSalas();
  }
  function pedirSalas() {
    if (salasPedidas) return;
    salasPedidas = true;
    // The room list comes from the rooms query, asked once a little later
    // so it does not add to the typing just counted for entering.
    setTimeout(function () { if (naConversa) { pedidoSalas++; enviar('?salas'); } }, 5000);
  }

  // A listing of one's own room is read as one line, when it ends.
  function fimDaListagem() {
    if (!listagem) return;
    var l = listagem;
    listagem = null;
    clearTimeout(listagemTimer);
    if (l.calada) return;
    var outros = fixos.filter(function (n) { return !apelido || !mesmoNome(n, apelido); });
    if (leitura === 'tudo') {
      fala(l.titulo + (outros.length ? ': ' + outros.join(', ') + '.' : ': ningu\u00e9m mais.'), false);
    }
  }
  // Lines that answer a room listing or the rooms query feed the controls;
  // answers true for a line that is not shown.
  function coletar(t, c, calado) {
    var m;
    if (c === 'n' && /^\*\.Voc\u00ea est\u00e1 na sala /.test(t)) {
      fimDaListagem();
      fixos = []; coletando = true; mostrarPessoas();
      listagem = { titulo: t.slice(2), calada: calado || listagemCalada };
      listagemCalada = false;
      listagemTimer = setTimeout(fimDaListagem, 400);
      return false;
    }
    if (c === 'n' && t === '*.Lista de salas:') { salas = []; return pedidoSalas > 0; }
    if (salas) {
      m = /^([0-9A-Z]) (.*)$/.exec(t);
      if (c === 'n' && m) {
        salas.push({ v: m[1], t: m[1] + ' ' + m[2].replace(/\s+/g, ' ').trim() });
        preencherSalas();
        return pedidoSalas > 0;
      }
      salas = null;
      if (pedidoSalas > 0) pedidoSalas--;
    }
    if (coletando) {
      if (c === 'n' && t === 'Ningu\u00e9m na sala') { coletando = false; fimDaListagem(); return false; }
      if (c === 'n' && /^[^\s*.>\-+?\/][^\s]{0,13}$/.test(t)) { fixos.push(t); mostrarPessoas(); return false; }
      coletando = false;
      fimDaListagem();
    }
    if (c === 'e') presenca(t);
    return false;
  }
  function presenca(t) {
    var m = /^\.(\S+)  (Entra|Sai) na (sala|conversa\u00e7\u00e3o)(.*)$/.exec(t);
    if (!m) return;
    var suf = /sala (\S)/.exec(m[4]);
    if (suf && suf[1] !== salaAtual) return;
    var i = fixos.indexOf(m[1]);
    if (m[2] === 'Entra' && i < 0) fixos.push(m[1]);
    if (m[2] === 'Sai' && i >= 0) fixos.splice(i, 1);
    mostrarPessoas();
  }
  function preencherSalas() {
    sala.textContent = '';
    salas.forEach(function (s) {
      var o = document.createElement('option');
      o.value = s.v; o.textContent = s.t;
      sala.appendChild(o);
    });
    selecionarSala();
  }

  // The nickname taken by the connection that was lost: asked again every
  // few seconds for a minute, quietly after the first refusal.
  function pararRetentativas() {
    retentarAte = 0;
    if (retentarTimer) { clearTimeout(retentarTimer); retentarTimer = null; }
  }
  function retentar() {
    retentarTimer = null;
    if (naConversa || !ws || ws.readyState !== 1 || !apelido) return;
    if (Date.now() > retentarAte) {
      pararRetentativas();
      var texto = 'O apelido ' + apelido + ' continua em uso. Digite outro apelido ou tente mais tarde.';
      sistema(texto);
      marcarErro(texto);
      fala(texto, true);
      return;
    }
    apelidoTentado = apelido;
    ws.send(senha ? apelido + ' ' + senha : apelido);
    contarPontos(peso(apelido));
  }

  // The anti-flood hold and refusals: said at once, and the input marked.
  function aviso(t) {
    if (t === '> Anti-flooder: aguarde sem digitar') { retido = true; marcarErro(t.slice(2)); return true; }
    if (t === '> Anti-flooder: pode continuar') { retido = false; limparErro(); return false; }
    if (t.slice(0, 2) === '> ') { marcarErro(t.slice(2)); return true; }
    return false;
  }
  // A line the server did not deliver comes back into the input, unless
  // something else is being typed there: then it waits in the recall list.
  function devolver() {
    if (!ultima) return '';
    var volta = ultima;
    ultima = null;
    if (entrada.value) return ' A linha n\u00e3o enviada est\u00e1 na seta para cima.';
    if (volta.para && naConversa && !paraQuem) escolher(volta.para);
    entrada.value = volta.texto;
    avisar();
    return ' Sua mensagem voltou para o campo.';
  }
  function receber(ev) {
    var m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    if (typeof m.retomar === 'string') { lugarDado(m.retomar); return; }
    if (m.retomada !== undefined) { retomada(m); return; }
    if (retomando) { adiadas.push(ev); return; }
    var t = String(m.t || ''), c = String(m.c || 'n'), s = Number(m.s) || 0;
    var id = Number(m.i) || 0, hist = Number(m.h) || 0;
    if (id && !hist) {
      if (id <= ultimoId) return;  // shown before the connection dropped
      ultimoId = id;
      visto(id);
      if (sessao.t) { sessao.i = id; guardarSessao(); }
    }
    if (recarga && respostaRecarga(t, c, s, id, hist)) return;
    if (busca && respostaBusca(t, c, s, hist)) return;
    if (hist) { anterior(t, s, id, hist); return; }
    agoraServidor = s;
    if (m.r) {
      if (!naConversa) entrou();
      if (m.r !== salaAtual) {
        salaAtual = String(m.r); fixos = []; mostrarPessoas();
        if (sessao.t) { sessao.r = salaAtual; guardarSessao(); }
        mudouSala();
      }
    }
    var calado = reentrando || (silencioAte >= 0 && s <= silencioAte);
    if (!calado) silencioAte = -1;
    if (c === 'n' && pedeSenha(t)) modoSecreto(true);
    var emUso = c === 'n' && !naConversa && t === '> Apelido j\u00e1 est\u00e1 sendo usado, digite outro' &&
      apelido && apelidoTentado === apelido;
    if (emUso) {
      var primeira = !retentarAte;
      if (primeira) retentarAte = Date.now() + MINUTO;
      if (!retentarTimer) retentarTimer = setTimeout(retentar, ESPERA_APELIDO * 1000);
      if (!primeira) return;
    }
    if (coletar(t, c, calado)) return;
    var urgente = c === 'a' || (c === 'n' && aviso(t));
    if (urgente && c === 'n') c = 'r';
    var q = partes(t, c), proprio = (c === 'n' && q && apelido && mesmoNome(q.quem, apelido)) || c === 'o' ||
      (c === 'e' && apelido && t.toLowerCase().indexOf('.' + apelido.toLowerCase() + '  ') === 0);
    var mencao = c === 'n' && mencionaMe(q);
    adicionar(c === 'p' || c === 'o' || c === 'a' ? pvt : log, t, c, s, q, mencao);
    var dito = q ? q.quem + q.sep + ' ' + q.texto : t;
    if (c === 'o') dito = t;
    if (m.x) dito += devolver();
    if (emUso) dito += ' Nova tentativa a cada ' + ESPERA_APELIDO + ' segundos, por um minuto.';
    var pessoal = c === 'p' || mencao;
    var ouvir = urgente ? (c === 'r' || leitura !== 'nada')
      : !calado && !proprio && !listagem && (leitura === 'tudo' || (leitura === 'particulares' && pessoal));
    if (ouvir) fala(dito, urgente, !urgente);
    if (document.hidden && (c === 'n' || c === 'p')) { naoLidas++; document.title = '(' + naoLidas + ') ' + TITULO; }
    if (document.hidden && notificar && pessoal && q) {
      try { new Notification(q.quem, { body: q.texto, tag: 'bate-papo' }); } catch (e) { /* not shown */ }
    }
  }

  // A line of the room's history, said before the reader came: shown apart
  // (after a "Mensagens anteriores" line, in its own style) and never read
  // aloud. A line entering shows that the log already has is left out.
  function anterior(t, s, id, hist) {
    if (coletando) { coletando = false; fimDaListagem(); }
    if (hist === 1 && id && vistos.has(id)) return;
    var ultimo = log.lastElementChild;
    if (!ultimo || !/(^| )(hist|anteriores)( |$)/.test(ultimo.className)) {
      var sep = document.createElement('li');
      sep.className = 'anteriores';
      sep.textContent = 'Mensagens anteriores';
      log.appendChild(sep);
    }
    adicionar(log, t, 'n', s, partes(t, 'n'), false, true);
    if (id) visto(id);
  }

  // The seat: given at entry, its token kept for this tab.
  function lugarDado(token) {
    if (!/^[0-9a-f]{32}$/.test(token)) return;
    sessao = { t: token, i: ultimoId, a: apelido, r: salaAtual };
    guardarSessao();
  }
  // The answer to the token: the seat back with what was missed, or a
  // normal entry (the greeting that waited is shown, the nickname sent).
  function retomada(m) {
    if (!retomando) return;
    retomando = false;
    var guardadas = adiadas;
    adiadas = [];
    if (m.retomada !== 1) {
      esquecerSessao();
      guardadas.forEach(receber);
      entrarDeNovo(voltandoDeQueda);
      return;
    }
    // After a reload the page knew nothing of the seat but what it kept.
    var recarregada = !apelido;
    if (!apelido) apelido = sessao.a;
    naConversa = true;
    reentrando = false;
    salaAtual = salaVolta || sessao.r || '0';
    salaVolta = '';
    pararRetentativas();
    modoEntrada();
    selecionarSala();
    mudarEstado('De volta \u00e0 sala ' + salaAtual);
    if (canal) canal.postMessage({ tomou: sessao.t });
    var perdidas = Number(m.perdidas) || 0;
    if (perdidas > 0) {
      var texto = perdidas === 1 ? '1 mensagem se perdeu enquanto voc\u00ea estava sem conex\u00e3o.'
        : perdidas + ' mensagens se perderam enquanto voc\u00ea estava sem conex\u00e3o.';
      sistema(texto);
      fala(texto, false);
    }
    if (recarregada) {
      // The people in the room, the room's last lines and the room list,
      // asked again quietly.
      listagemCalada = true;
      enviar('?quem');
      if (document.body.hasAttribute('data-historico')) { recarga = { fim: null, lendo: false }; enviar('?ultimas'); }
      pedirSalas();
    }
  }
  // The answer to the "?ultimas" of a reload: its heading is not shown, its
  // lines go above what the log shows (as history, those it shows left out).
  function respostaRecarga(t, c, s, id, hist) {
    if (recarga.lendo) {
      if (hist !== 2) { recarga = null; return false; }
      if (id && vistos.has(id)) return true;
      if (!recarga.sep) {
        recarga.sep = document.createElement('li');
        recarga.sep.className = 'anteriores';
        recarga.sep.textContent = 'Mensagens anteriores';
        log.insertBefore(recarga.sep, recarga.fim);
      }
      log.insertBefore(montar(t, 'n', s, partes(t, 'n'), false, true), recarga.fim);
      if (id) visto(id);
      if (seguindo) descer();
      return true;
    }
    if (c !== 'n' || hist) return false;
    if (/^\u00daltimas linhas da sala /.test(t)) {
      recarga.lendo = true;
      recarga.fim = log.firstChild;
      return true;
    }
    if (t === '> Nenhuma linha guardada nesta sala' || t === '> Esta sala n\u00e3o guarda suas \u00faltimas linhas') {
      recarga = null;
      return true;
    }
    return false;
  }
  // Another tab of this browser took the seat this one held: this one
  // stops instead of taking it back in turn.
  if (canal) {
    canal.onmessage = function (ev) {
      if (!ev.data || !sessao.t || ev.data.tomou !== sessao.t) return;
      esquecerSessao();  // this tab's copy: a reload here would take the seat back again
      if (timer) { clearTimeout(timer); timer = null; }
      var antigo = ws;
      ws = null;
      if (antigo) antigo.close();
      retomando = false; adiadas = []; caiu = false;
      naConversa = false; salaAtual = ''; apelido = ''; senha = ''; salaVolta = ''; reentrando = false;
      pararRetentativas();
      modoEntrada();
      var texto = 'Seu lugar no bate-papo foi retomado em outra aba.';
      sistema(texto);
      mudarEstado(texto);
      reconectar.hidden = false;
    };
  }

  // The search's answer goes to its own list, apart from the log: the line
  // that heads it, then its lines ("h":2); or the line that says nothing
  // was found. Answers true for a line that belongs to it.
  function comecarBusca(palavras) {
    busca = { palavras: palavras, lendo: false, n: 0 };
  }
  function respostaBusca(t, c, s, hist) {
    if (busca.lendo) {
      if (hist === 2) {
        achados.appendChild(montar(t, 'n', s, partes(t, 'n'), false, false));
        busca.n++;
        armarBusca();
        return true;
      }
      fimDaBusca('');
      return false;
    }
    if (c !== 'n' || hist) return false;
    if (/^Linhas da sala \S com "/.test(t)) {
      busca.lendo = true;
      achados.textContent = '';
      resultadosTitulo.textContent = 'Buscando\u2026';
      resultados.hidden = false;
      armarBusca();
      return true;
    }
    if (t === '> Nenhuma linha encontrada') { achados.textContent = ''; fimDaBusca(''); return true; }
    if (t === '> Esta sala n\u00e3o guarda suas \u00faltimas linhas' || /^> Digite \?busca /.test(t)) {
      achados.textContent = '';
      fimDaBusca(t.slice(2));
      return true;
    }
    return false;
  }
  // The lines of one answer come together; the count is given when they end.
  function armarBusca() {
    clearTimeout(buscaTimer);
    buscaTimer = setTimeout(function () { fimDaBusca(''); }, 400);
  }
  function fimDaBusca(motivo) {
    if (!busca) return;
    clearTimeout(buscaTimer);
    var n = busca.n, p = '\u201c' + busca.palavras + '\u201d';
    busca = null;
    mostrarResultados(motivo || (n === 0 ? 'Nenhum resultado para ' + p
      : n === 1 ? '1 resultado para ' + p : n + ' resultados para ' + p), n);
  }
  function mostrarResultados(titulo, n) {
    resultadosTitulo.textContent = titulo;
    achados.hidden = n === 0;
    resultados.hidden = false;
    fala(titulo + '.', false);
  }
  buscaForm.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var palavras = buscaCampo.value.trim().replace(/\s+/g, ' ');
    if (!palavras) { buscaCampo.focus(); return; }
    if (!naConversa) {
      achados.textContent = '';
      mostrarResultados('Entre no bate-papo para buscar.', 0);
      return;
    }
    if (enviar('?busca ' + palavras)) comecarBusca(palavras);
  });

  document.addEventListener('visibilitychange', function () {
    if (document.hidden) divisorPendente = true;
    else { naoLidas = 0; document.title = TITULO; divisorPendente = false; }
  });

  // Desktop notifications, asked for only when the reader presses the button.
  function mostrarNotificar() {
    notificarBotao.textContent = notificar ? 'Desativar notifica\u00e7\u00f5es' : 'Ativar notifica\u00e7\u00f5es';
    notificarEstado.textContent = notificar
      ? 'Ativadas: particulares e men\u00e7\u00f5es chegam como notifica\u00e7\u00e3o enquanto a p\u00e1gina est\u00e1 em segundo plano.'
      : window.Notification && Notification.permission === 'denied'
        ? 'O navegador bloqueou as notifica\u00e7\u00f5es desta p\u00e1gina.' : 'Desativadas.';
  }
  if (window.Notification) {
    notificarBloco.hidden = false;
    mostrarNotificar();
    notificarBotao.addEventListener('click', function () {
      if (notificar) { notificar = false; mostrarNotificar(); return; }
      Promise.resolve(Notification.requestPermission()).then(function (p) {
        notificar = p === 'granted';
        mostrarNotificar();
      });
    });
  }

  // Nothing is sent during a hold: a line sent then counts towards a ban.
  function enviar(linha) {
    if (retido) {
      marcarErro('Anti-flooder: aguarde sem digitar. Sua mensagem continua no campo; envie quando puder continuar.');
      fala('Aguarde: sua mensagem continua no campo.', true);
      return false;
    }
    if (!ws || ws.readyState !== 1) { marcarErro('Sem conex\u00e3o; a mensagem n\u00e3o foi enviada.'); return false; }
    ws.send(linha);
    contarPontos(peso(linha));
    limparErro();
    return true;
  }
  // A new connection without a seat to take back: the nickname prompt, or
  // the nickname this page had, entered again by itself.
  function entrarDeNovo(voltando) {
    if (!voltando || !apelido) mudarEstado('Conectado. Digite seu apelido.');
    if (voltando && apelido) reentrando = true;
    if (apelido && ws) {
      apelidoTentado = apelido;
      ws.send(senha ? apelido + ' ' + senha : apelido);
      contarPontos(peso(apelido));
    }
  }
  function agendar(segundos) {
    if (timer) return;
    timer = setTimeout(function () { timer = null; conectar(); }, segundos * 1000);
  }
  function conectar() {
    reconectar.hidden = true;
    saindo = false;
    if (!caiu) mudarEstado('Conectando\u2026');
    var url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
    var este;
    try { este = new WebSocket(url); } catch (e) { caiu = true; agendar(5); return; }
    ws = este;
    este.addEventListener('open', function () {
      tentativas = 0;
      salasPedidas = false; pedidoSalas = 0; salas = null; coletando = false;
      if (caiu) sistema('Reconectado ao bate-papo.');
      linhaQueda = null;
      voltandoDeQueda = caiu;
      caiu = false;
      pontos = Math.max(0, pontosAgora()); pontosEm = Date.now();
      if (sessao.t) {
        // The seat first, in place of the nickname.
        retomando = true;
        adiadas = [];
        este.send(JSON.stringify({ retomar: sessao.t, i: ultimoId }));
        return;
      }
      entrarDeNovo(voltandoDeQueda);
    });
    este.addEventListener('message', receber);
    este.addEventListener('close', function (ev) {
      if (ws !== este) return;
      ws = null;
      if (naConversa && salaAtual) salaVolta = salaAtual;
      naConversa = false;
      salaAtual = '';
      retomando = false;
      adiadas = [];
      recarga = null;
      if (busca) fimDaBusca('A busca ficou sem resposta: a conex\u00e3o caiu.');
      pararRetentativas();
      if (secreto) modoSecreto(false);
      modoEntrada();
      if (retido) { retido = false; limparErro(); }
      if (saindo) {
        apelido = ''; senha = ''; salaVolta = ''; reentrando = false;
        esquecerSessao();
        cancelarParticular();
        sistema('Voc\u00ea saiu do bate-papo.');
        mudarEstado('Voc\u00ea saiu do bate-papo.');
        reconectar.hidden = false;
        return;
      }
      if (recusa) {
        var motivo = 'O servidor recusa conex\u00f5es por este endere\u00e7o (' + location.host + '): o operador precisa definir *dominio ' + location.hostname + ' no tarvo.conf.';
        sistema(motivo);
        mudarEstado(motivo);
        return;
      }
      caiu = true;
      var espera = ev.code === 1008 ? 30 : Math.min(15, 1 << Math.min(tentativas, 4));
      tentativas++;
      // One line for the whole outage, however many attempts it takes.
      var texto = 'Conex\u00e3o perdida. Reconectando em ' + espera + (espera === 1 ? ' segundo.' : ' segundos.');
      if (linhaQueda && linhaQueda.parentNode) linhaQueda.lastChild.textContent = texto;
      else linhaQueda = sistema(texto);
      mudarEstado('Reconectando\u2026');
      agendar(espera);
    });
  }

  function lembrar(texto) {
    if (texto && historico[historico.length - 1] !== texto) historico.push(texto);
    if (historico.length > 50) historico.shift();
    posHistorico = historico.length;
    rascunho = '';
  }
  // The anti-flood as the page can foresee it from its own lines: a point
  // falls each second (down to -15), a line weighs 2 plus one per 17
  // characters after the first 34, and a line that brings the score over 10
  // is held. Other users behind the same address are not seen, so this only
  // warns; the server's answer is what counts.
  var pontos = 0, pontosEm = Date.now();
  function pontosAgora() { return Math.max(-15, pontos - Math.floor((Date.now() - pontosEm) / 1000)); }
  function peso(linha) { var k = Math.floor(Array.from(linha).length / 17); return 2 + (k >= 2 ? k - 1 : k); }
  function contarPontos(mais) {
    var s = pontosAgora();
    s = s + 1 <= 10 ? s + mais : s + 1;
    if (s > 10) s += 7;
    pontos = s; pontosEm = Date.now();
  }
  // What the line being typed will meet: "#" is refused in a room line, and
  // a line too heavy for the score now is held.
  function problema(texto) {
    if (!naConversa || secreto || !texto.trim()) return '';
    if (!efeitos && !paraQuem && !/^\s*[\/+?]/.test(texto) && texto.indexOf('#') >= 0) {
      return 'O caractere # n\u00e3o pode ir para a sala: a mensagem seria recusada. ' +
        'Tire o # ou mande em particular.';
    }
    var linha = paraQuem ? '/' + paraQuem + ' ' + texto : texto, falta = pontosAgora() + peso(linha) - 10;
    if (falta > 0) {
      return 'O anti-flooder seguraria esta linha agora: espere ' + falta +
        (falta === 1 ? ' segundo' : ' segundos') + ' ou divida a mensagem.';
    }
    return '';
  }
  // A warning that depends on time is looked at again each second.
  setInterval(function () { if (!avisoEl.hidden) avisar(); }, 1000);
  function avisar() {
    var texto = problema(entrada.value);
    if (texto === avisoEl.textContent) return;
    // The countdown is shown, but said only when the warning appears.
    var novo = texto && texto.slice(0, 20) !== avisoEl.textContent.slice(0, 20);
    avisoEl.textContent = texto;
    avisoEl.hidden = !texto;
    descrever();
    if (novo) fala(texto, false);
  }
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var texto = entrada.value;
    if (!texto.trim()) return;
    // A refused "#" is not sent; a line the anti-flood may hold is, and comes
    // back if it was.
    var impedido = problema(texto);
    if (impedido && impedido.indexOf('#') >= 0) { marcarErro(impedido); fala(impedido, true); return; }
    // "Fulano troque123" typed in the nickname line is the nickname and its
    // password, as at a terminal.
    var entrando = !naConversa && !/^\s*[?\/+]/.test(texto);
    var palavras = texto.trim().split(/\s+/), nome = palavras[0];
    var chave = entrando ? senhaCampo.value || palavras.slice(1).join(' ') : '';
    var para = naConversa ? paraQuem : '';
    var linha = entrando ? (chave ? nome + ' ' + chave : nome) : para ? '/' + para + ' ' + texto : texto;
    if (enviar(linha)) {
      var pedeBusca = naConversa && !para && /^\s*\?busca\s+(\S[\s\S]*)$/i.exec(texto);
      if (pedeBusca) comecarBusca(pedeBusca[1].trim().replace(/\s+/g, ' '));
      if (entrando) { pararRetentativas(); apelidoTentado = nome; senha = chave; senhaCampo.value = ''; }
      else if (!secreto) lembrar(texto);
      ultima = entrando || secreto ? null : { texto: texto, para: para };
      if (/^\s*[\/+](sair|quit)\s*$/i.test(texto)) saindo = true;
      if (secreto) modoSecreto(false);
      entrada.value = '';
      avisar();
      seguir();
    }
  });
  entrada.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && paraQuem) { ev.preventDefault(); cancelarParticular(); return; }
    if (secreto || !naConversa) return;
    if (ev.key === 'ArrowUp' && posHistorico > 0) {
      if (posHistorico === historico.length) rascunho = entrada.value;
      entrada.value = historico[--posHistorico];
      ev.preventDefault();
      avisar();
    } else if (ev.key === 'ArrowDown' && posHistorico < historico.length) {
      ++posHistorico;
      entrada.value = posHistorico === historico.length ? rascunho : historico[posHistorico];
      ev.preventDefault();
      avisar();
    }
  });
  entrada.addEventListener('input', function () {
    if (!retido) limparErro();
    avisar();
  });
  $('cancelar-pvt').addEventListener('click', function () { cancelarParticular(); entrada.focus(); });
  $('mudar-sala').addEventListener('click', function () {
    if (sala.value && sala.value !== salaAtual) { seguir(); enviar('/' + sala.value); }
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-linha]'), function (b) {
    b.addEventListener('click', function () { seguir(); enviar(b.getAttribute('data-linha')); });
  });
  reconectar.addEventListener('click', function () { conectar(); entrada.focus(); });
  modoEntrada();
  conectar();
})();
)JS";

// Closes the script element and then the document. It has to follow kScript directly, since a
// single extra character inside the script element would change the text the browser hashes. The
// script would then no longer match the script-src hash, and the browser would not run it.
constexpr std::string_view kTail = "</script>\n</body>\n</html>\n";

// Turns a text into a Content-Security-Policy hash source: the SHA-256 digest of the raw bytes,
// base64-encoded and wrapped as 'sha256-…' with single quotes. The browser hashes the contents of
// the style or script element as received and compares the result with this value. The argument
// therefore has to be byte-for-byte what sits between the tags in the page that is sent.
std::string sha256_source(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // EVP_EncodeBlock writes 4 characters for each 3 input bytes (a short last group is padded),
    // plus a terminating NUL. For the 32-byte digest that is 4 × ((32 + 2) / 3) = 4 × 11 = 44
    // characters, and one more byte for the NUL, so 45 bytes in total.
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    // The return value counts the encoded characters but not the NUL, so n is 44 here. Since 32
    // mod 3 = 2, the last group is padded, and those 44 characters end in a single '='.
    const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    // The single quotes are part of the source expression as CSP writes hash sources. Without them
    // the browser would read the text as a host name, not as a hash.
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

// A Host value safe to repeat in a header: letters, digits, '.', '-', ':', '[', ']'.
bool host_safe(std::string_view host) {
    if (host.empty() || host.size() > 100) return false;
    for (char c : host) {
        // The ranges are tested one by one instead of with isalnum, so the result does not depend
        // on the locale. A byte of 0x80 or above fails every test whether char is signed or
        // unsigned. Space, ';', ',', quote, CR and LF are all outside the set, so the value cannot
        // end the policy's directive list or the header line early.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        // One rejected character refuses the whole value; nothing is stripped or escaped. For
        // example, "chat.example bad" fails at the space.
        if (!ok) return false;
    }
    // Every character was in the set. For example, "[::1]:8080" and "Chat.Example:443" both pass:
    // brackets allow an IPv6 literal, and ':' allows a port.
    return true;
}

}  // namespace

// Answers the chat page. It queues the header block with its Content-Security-Policy, then the
// page itself, then finishes the connection after the output is sent. The header block has no
// Content-Length, so the client learns where the body ends from the close. The PageHost `at` is
// used only when checking whether the upgrade this page will make would be accepted.
void page_web_chat(HttpState& srv, HttpConn& c, const PageHost& at) {
    std::string connect = "'self'";
    if (host_safe(c.ws.host)) connect += " ws://" + c.ws.host + " wss://" + c.ws.host;
    // The status line and header block are built up to the open script-src directive, and the hash
    // is appended next. default-src 'none' blocks every kind of resource not named after it.
    // X-Content-Type-Options stops the browser from treating the body as anything other than the
    // declared HTML. The charset is utf-8, which matches the page's own meta tag.
    std::string head =
        "HTTP/1.0 200 OK\r\nServer: Servidor de bate-papo V 0.95b\r\nCache-Control: no-cache\r\n"
        "Content-Type: text/html; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src ";
    // The script hash is recomputed from kScript on every request. An edit to the script therefore
    // changes its hash in the same build, and the header cannot fall out of step with the page.
    // The cost is two SHA-256 passes over the fixed texts for each request of this page.
    head += sha256_source(kScript);
    head += "; style-src ";
    // The style hash covers kStyle alone. The style element holds no other text: kHead's opening
    // tag and kBodyOpen's closing tag sit directly around it.
    head += sha256_source(kStyle);
    // img-src 'none' fits a page that loads no image. Both forms in kBody are handled by the
    // script with preventDefault, so form-action 'none' blocks only a native submission.
    // frame-ancestors 'none' keeps the page out of any frame, and base-uri 'none' forbids a base
    // element. The blank line ends the header block here, so no header can be added after the
    // policy.
    head += "; connect-src " + connect +
            "; img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n";
    // The header block goes into the connection's output first, and the page follows through the
    // same queue. The two reach the socket in the order they are queued, so this one must come
    // before the page.
    http_queue(c, head);
    // The page is assembled in one string so that it is queued with a single call after the header
    // block.
    std::string page;
    // The 48 extra bytes cover the optional attributes: " data-efeitos" (13), " data-historico"
    // (15) and " data-recusa" (12) add up to 40. Even with all three, the string does not grow
    // past its reservation.
    page.reserve(kHead.size() + kStyle.size() + kBodyOpen.size() + 48 + kBody.size() + kScript.size() + kTail.size());
    // kBodyOpen ends inside the body tag, so the attribute appends that follow land within it.
    // kBody must come after them because it opens with the '>' that closes the tag.
    page.append(kHead).append(kStyle).append(kBodyOpen);
    // The page warns of a "#" that the server would refuse in a room line.
    if (srv.settings.effects_allowed) page.append(" data-efeitos");
    // Rooms keep their lines: the page shows its search field.
    if (srv.settings.history_lines > 0 || srv.settings.history_days > 0) page.append(" data-historico");
    // The upgrade from this page would carry this origin: refused, the page
    // names the setting instead of retrying for ever.
    WsHandshake probe;
    // The probe is built to match the handshake the script's WebSocket will send from this page.
    // It has an Origin made of this connection's scheme and the same host. It is checked against
    // the configured origins, this page's host entry and the socket's local address; if that
    // address cannot be read, an empty Address is used. When the probe is refused, data-recusa
    // makes the script stop after the first close and show the setting to change.
    probe.has_origin = true;
    probe.origin = (c.link.encrypted() ? "https://" : "http://") + c.ws.host;
    // The origin check runs only for a host that passed host_safe. A host that fails never gets
    // data-recusa, so the script just keeps reconnecting with its normal backoff.
    if (host_safe(c.ws.host) &&
        !ws_origin_allowed(srv.settings.ws_origins, probe, at, sock::local_address(c.link.fd()).value_or(Address())))
        page.append(" data-recusa");
    // After the attributes, kBody closes the body tag, kScript fills the script element it opened,
    // and kTail closes that element and the document. Nothing else may be inserted between these
    // pieces.
    page.append(kBody).append(kScript).append(kTail);
    // Queued after the header block. The bytes leave in queue order as the socket takes them, not
    // during this call.
    http_queue(c, page);
    // kCloseAfterOutput keeps the connection open until every queued byte of the header block and
    // the page has been sent, then closes it. That close is also what marks the end of the body,
    // since no length was given.
    http_finish(srv, c, kCloseAfterOutput);
}

}  // namespace tarvo
