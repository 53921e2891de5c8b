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

namespace tarvo {

namespace {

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
:root{--fundo:#f4f1ec;--texto:#1a1a1a;--painel:#fff;--borda:#6b6b6b;--suave:#4a4a4a;--pvt:#004080;--entra:#005a00;--adm:#a00000;--botao:#2d5a3d;--botao-foco:#1f4029;--topo:#5a3a22;--link:#0645ad;--foco:#b34700}
html{font-size:100%}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;font-size:1rem;line-height:1.45;color:var(--texto);background:var(--fundo)}
.oculto{position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0}
.pular{position:absolute;left:0.5rem;top:-10rem;background:#1a1a1a;color:#fff;padding:0.5rem 1rem;z-index:10}
.pular:focus{top:0.5rem}
.topo{display:flex;flex-wrap:wrap;align-items:baseline;gap:0 1rem;padding:0.5rem 1rem;background:var(--topo);color:#fff}
.topo h1{font-size:1.25rem;margin:0}
#estado{margin:0;font-size:0.95rem}
.grade{display:flex;flex-direction:column;gap:0.75rem;padding:0.75rem}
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
a{color:var(--link)}
.novas{position:absolute;right:1rem;bottom:0.75rem;box-shadow:0 2px 6px rgba(0,0,0,0.35)}
.envio{position:sticky;bottom:0;background:var(--fundo);padding:0.5rem 0;border-top:1px solid var(--borda)}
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
:root{--fundo:#16181b;--texto:#e8e6e3;--painel:#1f2226;--borda:#8a8f96;--suave:#b9bcc0;--pvt:#9ccbff;--entra:#8fdc8f;--adm:#ff9c9c;--botao:#2f6b45;--botao-foco:#3c8256;--topo:#3b2616;--link:#9ccbff;--foco:#ffb066}
.pular{background:#e8e6e3;color:#16181b}
}
@media (max-height:40rem){
.envio{position:static;padding:0.25rem 0}
#mensagens{height:auto;min-height:8rem;max-height:60vh}
.envio .dica{display:none}
}
@media (min-width:56rem) and (min-height:30rem){
body{height:100vh;height:100dvh;display:flex;flex-direction:column}
.grade{flex:1;min-height:0;display:grid;grid-template-columns:1fr 20rem;grid-template-rows:1fr auto auto;grid-template-areas:"conversa lateral" "particular lateral" "envio lateral"}
.conversa{grid-area:conversa;display:flex;flex-direction:column;min-height:0}
#mensagens{flex:1;height:auto;min-height:0}
.particular{grid-area:particular}
.envio{grid-area:envio;position:static;border-top:0}
.lateral{grid-area:lateral;overflow-y:auto;min-height:0}
}
@media (prefers-reduced-motion:reduce){*{animation:none!important;transition:none!important}}
)CSS";

constexpr std::string_view kBody = R"HTML(</style>
</head>
<body>
<a class="pular" href="#entrada">Pular para o campo de mensagem</a>
<header class="topo">
<h1>Bate-papo</h1>
<p id="estado" role="status">Conectando&hellip;</p>
</header>
<main class="grade">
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
<form id="f-envio" class="envio" aria-label="Enviar">
<label id="rotulo-entrada" for="entrada">Seu apelido</label>
<p id="destino" hidden><span id="destino-texto"></span> <button type="button" id="cancelar-pvt">Sair do particular</button></p>
<div class="linha"><input id="entrada" name="entrada" type="text" maxlength="300" enterkeyhint="send" autocapitalize="off" spellcheck="false" autocomplete="username"><div id="bloco-senha" class="bloco-senha"><label for="senha">Senha (s&oacute; para apelido registrado)</label><input id="senha" name="senha" type="password" maxlength="64" autocomplete="current-password"></div><button type="submit" id="enviar">Enviar</button></div>
<p id="erro" class="erro" hidden></p>
<p id="aviso-simbolos" class="aviso" hidden>Emojis e s&iacute;mbolos fora do portugu&ecirc;s aparecem como ?</p>
<p class="dica">Setas para cima e para baixo repetem o que voc&ecirc; j&aacute; enviou.</p>
</form>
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
<button type="button" id="reconectar" hidden>Entrar de novo</button>
</section>
<div id="anuncios" class="oculto" aria-live="polite" aria-relevant="additions"></div>
<div id="alertas" class="oculto" aria-live="assertive" aria-relevant="additions"></div>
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
  var erro = $('erro'), avisoSimbolos = $('aviso-simbolos');
  var senhaCampo = $('senha'), blocoSenha = $('bloco-senha');
  var anuncios = $('anuncios'), alertas = $('alertas');
  var MAX = 500, TITULO = document.title;
  var ws = null, tentativas = 0, timer = null, caiu = false, saindo = false;
  var naConversa = false, apelido = '', apelidoTentado = '', salaAtual = '', paraQuem = '';
  var fixos = [], coletando = false, salas = null, pedidoSalas = 0, salasPedidas = false;
  var seguindo = true, novas = 0, naoLidas = 0, retido = false;
  // A reconnection re-enters quietly: nothing is announced until the entry,
  // nor anything the server wrote in the same second as the entry.
  var reentrando = false, silencioAte = -1;
  var historico = [], posHistorico = 0, rascunho = '';
  // The password goes only to the server: never shown, never recalled. It is
  // kept for this page's life so that a reconnection enters again by itself.
  var senha = '', secreto = false;

  function fala(texto, urgente) {
    var regiao = urgente ? alertas : anuncios;
    var p = document.createElement('p');
    p.textContent = texto;
    regiao.appendChild(p);
    while (regiao.children.length > 20) regiao.removeChild(regiao.firstChild);
  }
  function mudarEstado(texto) { if (estado.textContent !== texto) estado.textContent = texto; }

  function noFim(el) { return el.scrollHeight - el.scrollTop - el.clientHeight < 48; }
  function descer() { log.scrollTop = log.scrollHeight; }
  function mostrarNovas() {
    novasBotao.textContent = 'Novas mensagens (' + novas + ')';
    novasBotao.hidden = novas === 0;
  }
  function seguir() { seguindo = true; novas = 0; mostrarNovas(); descer(); }
  log.addEventListener('scroll', function () {
    seguindo = noFim(log);
    if (seguindo && novas) { novas = 0; mostrarNovas(); }
  });
  if (window.ResizeObserver) new ResizeObserver(function () { if (seguindo) descer(); }).observe(log);
  novasBotao.addEventListener('click', function () { seguir(); log.focus(); });

  function doisDigitos(n) { return (n < 10 ? '0' : '') + n; }
  // Only http:// and https:// addresses become links; everything else stays text.
  function comLinks(el, texto) {
    var re = /https?:\/\/[^\s"<>]+/g, m, de = 0;
    while ((m = re.exec(texto))) {
      var url = m[0].replace(/[.,;:!?)\]]+$/, '');
      if (url.length < 9) continue;
      if (m.index > de) el.appendChild(document.createTextNode(texto.slice(de, m.index)));
      var a = document.createElement('a');
      a.href = url; a.target = '_blank'; a.rel = 'noopener noreferrer';
      a.textContent = url;
      el.appendChild(a);
      de = m.index + url.length;
      re.lastIndex = de;
    }
    if (de < texto.length) el.appendChild(document.createTextNode(texto.slice(de)));
  }
  // The sender apart from the text: " ana. oi", " ana(pvt+): oi", "Voc\u00ea para ana: oi".
  function partes(t, c) {
    var m = null;
    if (c === 'n') m = /^ ([^\s(]{1,12})([.:]) ([\s\S]*)$/.exec(t);
    else if (c === 'p') m = /^ ([^\s(]{1,12})(\(pvt\+?\)[.:]) ([\s\S]*)$/.exec(t);
    else if (c === 'o') m = /^(Voc\u00ea para [^\s:]{1,12})(:) ([\s\S]*)$/.exec(t);
    return m ? { quem: m[1], sep: m[2], texto: m[3] } : null;
  }
  function adicionar(el, t, c, s) {
    var li = document.createElement('li'), q = partes(t, c), corpo = document.createElement('span');
    li.className = 'm-' + c;
    if (q) {
      var b = document.createElement('span');
      b.className = 'quem'; b.textContent = q.quem;
      li.appendChild(b);
      li.appendChild(document.createTextNode(q.sep + ' '));
      t = q.texto;
    }
    comLinks(corpo, t);
    li.appendChild(corpo);
    if (s) {
      var d = new Date(s * 1000), h = document.createElement('time');
      h.className = 'hora';
      h.dateTime = d.toISOString();
      h.textContent = doisDigitos(d.getHours()) + ':' + doisDigitos(d.getMinutes());
      li.appendChild(document.createTextNode(' '));
      li.appendChild(h);
    }
    el.appendChild(li);
    while (el.children.length > MAX) el.removeChild(el.firstChild);
    if (el === pvt) { pvt.hidden = false; pvtVazio.hidden = true; pvt.scrollTop = pvt.scrollHeight; return q; }
    if (seguindo) descer();
    else { novas++; mostrarNovas(); }
    return q;
  }
  function sistema(texto) { adicionar(log, texto, 's', 0); }

  function marcarErro(texto) {
    erro.textContent = texto;
    erro.hidden = false;
    entrada.setAttribute('aria-invalid', 'true');
    entrada.setAttribute('aria-describedby', 'erro');
  }
  function limparErro() {
    if (erro.hidden) return;
    erro.hidden = true;
    erro.textContent = '';
    entrada.removeAttribute('aria-invalid');
    entrada.removeAttribute('aria-describedby');
  }

  function mesmoNome(a, b) { return a.toLowerCase() === b.toLowerCase(); }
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
  function rotuloNormal() { return naConversa ? 'Mensagem para a sala ' + salaAtual : 'Seu apelido'; }
  // Before the entry the line is the nickname, with the password beside it.
  function modoEntrada() {
    blocoSenha.hidden = naConversa;
    entrada.setAttribute('autocomplete', naConversa ? 'off' : 'username');
    if (!paraQuem) rotulo.textContent = rotuloNormal();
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
    destino.hidden = false;
    rotulo.textContent = 'Mensagem particular para ' + n;
    entrada.focus();
  }
  function cancelarParticular() {
    if (!paraQuem) return;
    paraQuem = '';
    destino.hidden = true;
    rotulo.textContent = rotuloNormal();
  }
  function mostrarSala(textoEstado) {
    var achou = false;
    for (var i = 0; i < sala.options.length; ++i) {
      if (sala.options[i].value === salaAtual) { sala.selectedIndex = i; achou = true; }
    }
    if (!achou) {
      var o = document.createElement('option');
      o.value = salaAtual; o.textContent = 'Sala ' + salaAtual;
      sala.appendChild(o); sala.value = salaAtual;
    }
    mudarEstado(textoEstado || 'Conectado como ' + apelido + ', sala ' + salaAtual);
    if (!paraQuem) rotulo.textContent = rotuloNormal();
  }
  function entrou(s) {
    naConversa = true;
    if (apelidoTentado) apelido = apelidoTentado;
    modoEntrada();
    if (reentrando) { reentrando = false; silencioAte = s || 0; }
    if (!salasPedidas) {
      salasPedidas = true;
      // The room list comes from the rooms query, asked once a little later
      // so it does not add to the typing just counted for entering.
      setTimeout(function () { if (naConversa) { pedidoSalas++; enviar('?salas'); } }, 5000);
    }
  }

  // Lines that answer a room listing or the rooms query feed the controls.
  function coletar(t, c) {
    var m;
    if (c === 'n' && /^\*\.Voc\u00ea est\u00e1 na sala /.test(t)) { fixos = []; coletando = true; mostrarPessoas(); return false; }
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
      if (c === 'n' && t === 'Ningu\u00e9m na sala') { coletando = false; return false; }
      if (c === 'n' && /^[^\s*.>\-+?\/][^\s]{0,13}$/.test(t)) { fixos.push(t); mostrarPessoas(); return false; }
      coletando = false;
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
    if (salaAtual) mostrarSala();
  }

  // The anti-flood hold and refusals: said at once, and the input marked.
  function aviso(t) {
    if (t === '> Anti-flooder: aguarde sem digitar') { retido = true; marcarErro(t.slice(2)); return true; }
    if (t === '> Anti-flooder: pode continuar') { retido = false; limparErro(); return false; }
    if (t.slice(0, 2) === '> ') { marcarErro(t.slice(2)); return true; }
    return false;
  }
  function receber(ev) {
    var m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    var t = String(m.t || ''), c = String(m.c || 'n'), s = Number(m.s) || 0;
    if (m.r) {
      if (!naConversa) entrou(s);
      if (m.r !== salaAtual) {
        var voltou = silencioAte >= 0 && !salaAtual;
        salaAtual = String(m.r); fixos = []; mostrarPessoas();
        mostrarSala(voltou ? 'De volta \u00e0 sala ' + salaAtual : '');
      }
    }
    var calado = reentrando || (silencioAte >= 0 && s <= silencioAte);
    if (!calado) silencioAte = -1;
    if (c === 'n' && pedeSenha(t)) modoSecreto(true);
    if (coletar(t, c)) return;
    var urgente = c === 'a' || (c === 'n' && aviso(t));
    if (urgente && c === 'n') c = 'r';
    var q = adicionar(c === 'p' || c === 'o' || c === 'a' ? pvt : log, t, c, s);
    if (!calado) fala(q ? q.quem + q.sep + ' ' + q.texto : t, urgente);
    if (document.hidden && (c === 'n' || c === 'p')) { naoLidas++; document.title = '(' + naoLidas + ') ' + TITULO; }
  }
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) { naoLidas = 0; document.title = TITULO; }
  });

  // Nothing is sent during a hold: a line sent then counts towards a ban.
  function enviar(linha) {
    if (retido) {
      marcarErro('Anti-flooder: aguarde sem digitar. Sua mensagem continua no campo; envie quando puder continuar.');
      fala('Aguarde: sua mensagem continua no campo.', true);
      return false;
    }
    if (!ws || ws.readyState !== 1) { marcarErro('Sem conex\u00e3o; a mensagem n\u00e3o foi enviada.'); return false; }
    ws.send(linha);
    limparErro();
    return true;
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
      if (!caiu || !apelido) mudarEstado('Conectado. Digite seu apelido.');
      if (caiu && apelido) reentrando = true;
      caiu = false;
      if (apelido) { apelidoTentado = apelido; este.send(senha ? apelido + ' ' + senha : apelido); }
    });
    este.addEventListener('message', receber);
    este.addEventListener('close', function (ev) {
      if (ws !== este) return;
      ws = null;
      naConversa = false;
      salaAtual = '';
      if (secreto) modoSecreto(false);
      modoEntrada();
      if (retido) { retido = false; limparErro(); }
      if (saindo) {
        apelido = ''; senha = '';
        cancelarParticular();
        sistema('Voc\u00ea saiu do bate-papo.');
        mudarEstado('Voc\u00ea saiu do bate-papo.');
        reconectar.hidden = false;
        return;
      }
      caiu = true;
      var espera = ev.code === 1008 ? 30 : Math.min(15, 1 << Math.min(tentativas, 4));
      tentativas++;
      sistema('Conex\u00e3o perdida. Reconectando em ' + espera + (espera === 1 ? ' segundo.' : ' segundos.'));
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
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var texto = entrada.value;
    if (!texto.trim()) return;
    // "Fulano troque123" typed in the nickname line is the nickname and its
    // password, as at a terminal.
    var entrando = !naConversa && !/^\s*[?\/+]/.test(texto);
    var palavras = texto.trim().split(/\s+/), nome = palavras[0];
    var chave = entrando ? senhaCampo.value || palavras.slice(1).join(' ') : '';
    var linha = entrando ? (chave ? nome + ' ' + chave : nome) : paraQuem ? '/' + paraQuem + ' ' + texto : texto;
    if (enviar(linha)) {
      if (entrando) { apelidoTentado = nome; senha = chave; senhaCampo.value = ''; }
      else if (!secreto) lembrar(texto);
      if (/^\s*[\/+](sair|quit)\s*$/i.test(texto)) saindo = true;
      if (secreto) modoSecreto(false);
      entrada.value = '';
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
    } else if (ev.key === 'ArrowDown' && posHistorico < historico.length) {
      ++posHistorico;
      entrada.value = posHistorico === historico.length ? rascunho : historico[posHistorico];
      ev.preventDefault();
    }
  });
  entrada.addEventListener('input', function () {
    if (!retido) limparErro();
    // Latin-1 carries the text: anything past U+00FF becomes "?", but for
    // the typographic punctuation the server writes plainly (curly quotes,
    // dashes, the ellipsis, the euro sign as EUR...). Said once.
    if (avisoSimbolos.hidden &&
        /[^\u0000-\u00ff\u02c6\u02dc\u2010-\u2015\u2018-\u201f\u2020\u2022\u2023\u2026\u2030\u2032\u2033\u2039\u203a\u2043\u20ac\u2122\u2212]/
          .test(entrada.value)) {
      avisoSimbolos.hidden = false;
      fala(avisoSimbolos.textContent, false);
    }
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

constexpr std::string_view kTail = "</script>\n</body>\n</html>\n";

std::string sha256_source(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

// A Host value safe to repeat in a header: letters, digits, '.', '-', ':', '[', ']'.
bool host_safe(std::string_view host) {
    if (host.empty() || host.size() > 100) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void page_web_chat(HttpState& srv, HttpConn& c) {
    std::string connect = "'self'";
    if (host_safe(c.ws.host)) connect += " ws://" + c.ws.host + " wss://" + c.ws.host;
    std::string head =
        "HTTP/1.0 200 OK\r\nServer: Servidor de bate-papo V 0.95b\r\nCache-Control: no-cache\r\n"
        "Content-Type: text/html; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src ";
    head += sha256_source(kScript);
    head += "; style-src ";
    head += sha256_source(kStyle);
    head += "; connect-src " + connect +
            "; img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n";
    http_queue(c, head);
    std::string page;
    page.reserve(kHead.size() + kStyle.size() + kBody.size() + kScript.size() + kTail.size());
    page.append(kHead).append(kStyle).append(kBody).append(kScript).append(kTail);
    http_queue(c, page);
    http_finish(srv, c, kCloseAfterOutput);
}

}  // namespace tarvo
