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
#include "server/server.h"

namespace tarvo {

namespace {

constexpr std::string_view kHead = R"HTML(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Bate-papo</title>
<style>)HTML";

constexpr std::string_view kStyle = R"CSS(
*,*::before,*::after{box-sizing:border-box}
html{font-size:100%}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;font-size:1rem;line-height:1.45;color:#1a1a1a;background:#f4f1ec}
.oculto{position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0}
.pular{position:absolute;left:0.5rem;top:-10rem;background:#1a1a1a;color:#fff;padding:0.5rem 1rem;z-index:10}
.pular:focus{top:0.5rem}
.topo{display:flex;flex-wrap:wrap;align-items:baseline;gap:0 1rem;padding:0.5rem 1rem;background:#5a3a22;color:#fff}
.topo h1{font-size:1.25rem;margin:0}
#estado{margin:0;font-size:0.95rem}
.grade{display:flex;flex-direction:column;gap:0.75rem;padding:0.75rem}
h2,h3{font-size:1rem;margin:0 0 0.25rem}
.lista-msg{list-style:none;margin:0;padding:0.5rem;background:#fff;border:1px solid #6b6b6b;border-radius:0.25rem;overflow-y:auto;overflow-wrap:anywhere;white-space:pre-wrap}
#mensagens{height:55vh;height:55dvh;min-height:12rem}
#particulares{max-height:20vh;min-height:3rem}
.lista-msg>div{padding:0.125rem 0}
.m-p{color:#004080;font-weight:600}
.m-e{color:#006000}
.m-a{color:#a00000;font-weight:700}
.m-s{color:#4a4a4a;font-style:italic}
.envio{position:sticky;bottom:0;background:#f4f1ec;padding:0.5rem 0;border-top:1px solid #c8c0b5}
.envio label{display:block;font-weight:600}
.linha{display:flex;gap:0.5rem;flex-wrap:wrap}
.linha input,.linha select{flex:1 1 10rem;min-width:0}
input,select,button{font:inherit;padding:0.5rem 0.75rem;border:2px solid #4a4a4a;border-radius:0.25rem;min-height:2.75rem;background:#fff;color:#1a1a1a}
button{background:#2d5a3d;color:#fff;border-color:#2d5a3d;cursor:pointer}
button:hover{background:#1f4029;border-color:#1f4029}
:focus-visible{outline:3px solid #b34700;outline-offset:2px}
#pessoas{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:0.5rem}
#pessoas button{background:#fff;color:#004080;border-color:#004080}
#pessoas button:hover{background:#e8f0f8}
.botoes{display:flex;flex-wrap:wrap;gap:0.5rem}
.bloco{margin-bottom:1rem}
.dica,.vazio{margin:0 0 0.25rem;color:#4a4a4a;font-size:0.9rem}
#destino{margin:0.25rem 0}
[hidden]{display:none!important}
@media (min-width:56rem){
body{height:100vh;height:100dvh;display:flex;flex-direction:column}
.grade{flex:1;min-height:0;display:grid;grid-template-columns:1fr 20rem;grid-template-rows:1fr auto auto;grid-template-areas:"conversa lateral" "particular lateral" "envio lateral"}
.conversa{grid-area:conversa;display:flex;flex-direction:column;min-height:0}
#mensagens{flex:1;height:auto;min-height:0}
.particular{grid-area:particular}
.envio{grid-area:envio;position:static;border-top:0}
.lateral{grid-area:lateral;overflow-y:auto;min-height:0}
}
@media (prefers-reduced-motion:no-preference){.lista-msg{scroll-behavior:smooth}}
@media (prefers-reduced-motion:reduce){*{animation:none!important;transition:none!important;scroll-behavior:auto!important}}
)CSS";

constexpr std::string_view kBody = R"HTML(</style>
</head>
<body>
<a class="pular" href="#entrada">Pular para o campo de mensagem</a>
<header class="topo">
<h1>Bate-papo</h1>
<p id="estado">Conectando&hellip;</p>
</header>
<main class="grade">
<section class="conversa" aria-labelledby="t-conversa">
<h2 id="t-conversa" class="oculto">Conversa</h2>
<div id="mensagens" class="lista-msg" role="log" aria-live="polite" aria-relevant="additions" aria-labelledby="t-conversa" tabindex="0"></div>
</section>
<section class="particular" aria-labelledby="t-pvt">
<h2 id="t-pvt">Particulares e avisos</h2>
<p id="pvt-vazio" class="vazio">Nenhuma mensagem particular.</p>
<div id="particulares" class="lista-msg" role="log" aria-live="assertive" aria-relevant="additions" aria-labelledby="t-pvt" tabindex="0"></div>
</section>
<form id="f-envio" class="envio" autocomplete="off">
<label id="rotulo-entrada" for="entrada">Seu apelido</label>
<p id="destino" hidden><span id="destino-texto"></span> <button type="button" id="cancelar-pvt">Cancelar particular</button></p>
<div class="linha"><input id="entrada" name="entrada" type="text" maxlength="300" enterkeyhint="send" autocapitalize="off" spellcheck="false"><button type="submit" id="enviar">Enviar</button></div>
</form>
<aside class="lateral" aria-labelledby="t-lateral">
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
</aside>
</main>
<script>)HTML";

constexpr std::string_view kScript = R"JS(
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var log = $('mensagens'), pvt = $('particulares'), pvtVazio = $('pvt-vazio');
  var estado = $('estado'), form = $('f-envio'), entrada = $('entrada'), rotulo = $('rotulo-entrada');
  var sala = $('sala'), pessoas = $('pessoas'), contagem = $('contagem');
  var destino = $('destino'), destinoTexto = $('destino-texto'), reconectar = $('reconectar');
  var MAX = 500;
  var ws = null, tentativas = 0, timer = null, caiu = false, saindo = false;
  var naConversa = false, apelido = '', apelidoTentado = '', salaAtual = '', paraQuem = '';
  var fixos = [], coletando = false, salas = null, pedidoSalas = 0, salasPedidas = false;

  function noFim(el) { return el.scrollHeight - el.scrollTop - el.clientHeight < 48; }
  function adicionar(el, texto, classe) {
    var fim = noFim(el);
    var item = document.createElement('div');
    item.className = 'm-' + classe;
    item.textContent = texto;
    el.appendChild(item);
    while (el.children.length > MAX) el.removeChild(el.firstChild);
    if (fim) el.scrollTop = el.scrollHeight;
  }
  function sistema(texto) { adicionar(log, texto, 's'); estado.textContent = texto; }

  function mostrarPessoas() {
    pessoas.textContent = '';
    fixos.forEach(function (n) {
      var li = document.createElement('li'), b = document.createElement('button');
      b.type = 'button';
      b.textContent = n;
      b.setAttribute('aria-label', 'Mensagem particular para ' + n);
      b.addEventListener('click', function () { escolher(n); });
      li.appendChild(b);
      pessoas.appendChild(li);
    });
    contagem.textContent = '(' + fixos.length + ')';
  }
  function escolher(n) {
    paraQuem = n;
    destinoTexto.textContent = 'Particular para ' + n;
    destino.hidden = false;
    rotulo.textContent = 'Mensagem particular para ' + n;
    entrada.focus();
  }
  function cancelarParticular() {
    paraQuem = '';
    destino.hidden = true;
    rotulo.textContent = naConversa ? 'Mensagem para a sala ' + salaAtual : 'Seu apelido';
  }
  function mostrarSala() {
    var achou = false;
    for (var i = 0; i < sala.options.length; ++i) {
      if (sala.options[i].value === salaAtual) { sala.selectedIndex = i; achou = true; }
    }
    if (!achou) {
      var o = document.createElement('option');
      o.value = salaAtual; o.textContent = 'Sala ' + salaAtual;
      sala.appendChild(o); sala.value = salaAtual;
    }
    estado.textContent = 'Conectado como ' + apelido + ', sala ' + salaAtual;
    if (!paraQuem) rotulo.textContent = 'Mensagem para a sala ' + salaAtual;
  }
  function entrou() {
    naConversa = true;
    if (apelidoTentado) apelido = apelidoTentado;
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

  function receber(ev) {
    var m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    var t = String(m.t || ''), c = String(m.c || 'n');
    if (m.r) {
      if (!naConversa) entrou();
      if (m.r !== salaAtual) { salaAtual = String(m.r); fixos = []; mostrarPessoas(); mostrarSala(); }
    }
    if (coletar(t, c)) return;
    if (c === 'p' || c === 'a') {
      pvtVazio.hidden = true;
      adicionar(pvt, t, c);
    } else {
      adicionar(log, t, c);
    }
  }

  function enviar(linha) {
    if (!ws || ws.readyState !== 1) { sistema('Sem conex\u00e3o; a mensagem n\u00e3o foi enviada.'); return false; }
    ws.send(linha);
    return true;
  }
  function agendar(segundos) {
    if (timer) return;
    timer = setTimeout(function () { timer = null; conectar(); }, segundos * 1000);
  }
  function conectar() {
    reconectar.hidden = true;
    saindo = false;
    estado.textContent = 'Conectando\u2026';
    var url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
    var este;
    try { este = new WebSocket(url); } catch (e) { caiu = true; agendar(5); return; }
    ws = este;
    este.addEventListener('open', function () {
      tentativas = 0;
      salasPedidas = false; pedidoSalas = 0; salas = null; coletando = false;
      if (caiu) sistema('Reconectado ao bate-papo.');
      else estado.textContent = 'Conectado. Digite seu apelido.';
      caiu = false;
      if (apelido) { apelidoTentado = apelido; este.send(apelido); }
    });
    este.addEventListener('message', receber);
    este.addEventListener('close', function (ev) {
      if (ws !== este) return;
      ws = null;
      naConversa = false;
      cancelarParticular();
      if (saindo) {
        apelido = '';
        sistema('Voc\u00ea saiu do bate-papo.');
        reconectar.hidden = false;
        return;
      }
      caiu = true;
      var espera = ev.code === 1008 ? 30 : Math.min(15, 1 << Math.min(tentativas, 4));
      tentativas++;
      sistema('Conex\u00e3o perdida. Reconectando em ' + espera + (espera === 1 ? ' segundo.' : ' segundos.'));
      agendar(espera);
    });
  }

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var texto = entrada.value;
    if (!texto.trim() && !paraQuem) return;
    var linha = paraQuem ? '/' + paraQuem + ' ' + texto : texto;
    if (!naConversa && !/^[?\/+]/.test(texto)) apelidoTentado = texto.trim();
    if (/^\s*[\/+](sair|quit)\s*$/i.test(texto)) saindo = true;
    if (enviar(linha)) { entrada.value = ''; if (paraQuem) cancelarParticular(); }
  });
  $('cancelar-pvt').addEventListener('click', function () { cancelarParticular(); entrada.focus(); });
  $('mudar-sala').addEventListener('click', function () {
    if (sala.value && sala.value !== salaAtual) enviar('/' + sala.value);
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-linha]'), function (b) {
    b.addEventListener('click', function () { enviar(b.getAttribute('data-linha')); });
  });
  reconectar.addEventListener('click', function () { conectar(); entrada.focus(); });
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

void page_web_chat(Server& srv, HttpConn& c) {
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
