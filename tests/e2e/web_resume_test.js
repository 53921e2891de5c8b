#!/usr/bin/env node
// The "/web" page that remembers. Against the real binary ("*retomar 120",
// "*historico 200") through a relay: entering shows the room's last lines
// marked as history and reads none of them aloud; the search field lists
// what it finds ("acao" finds "ação") apart from the log; the network drops
// while the server keeps the old connection (the ghost), lines are said
// during the outage, and the page takes its seat back (same nickname, no
// exit or entry seen by the others) with every missed line once and in
// order; a reload of the tab takes the seat back too. Against a scripted
// chat in place of the WebSocket: a return that lost lines says how many
// once, frames already shown are not shown again, the greeting of the new
// connection waits for the answer, a duplicated tab that takes the seat
// stops the first one, and a refused token falls back to the nickname. axe-core in light and dark at each stage.
//
// Usage: node web_resume_test.js /path/to/tarvo [screenshot-dir]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, TelnetUser, Relay, launchBrowser, printFailure, recordAnnouncements, axeBothThemes } = support;

// Lines from one address are spaced for the anti-flood (see web_chat_test.js).
const kTypingGap = 3500;
const kWait = 60000;
const until = (what, test, timeout = kWait) => support.until(what, test, timeout);
const check = (ok, what) => { if (!ok) throw new Error(what); };
const { binary, shotDir } = support.scriptArgs('web_resume_test.js');

const KEY = 'bate-papo.sessao';
const occurrences = (text, needle) => text.split(needle).length - 1;
const logText = (page) => page.locator('#mensagens').innerText();
const status = (page) => page.locator('#estado').innerText();
const heard = (page, from = 0) => page.evaluate((f) => window.announced.slice(f), from);
const heardCount = (page) => page.evaluate(() => window.announced.length);

// The scripted chat: each connection of the page in turn, what the page sent
// on it, and frames written as the server would.
class FakeChat {
  constructor() { this.sockets = []; }
  async attach(page) {
    await page.routeWebSocket(/\/ws$/, (ws) => {
      const s = { ws, sent: [] };
      ws.onMessage((m) => s.sent.push(String(m)));
      this.sockets.push(s);
    });
  }
  get last() { return this.sockets[this.sockets.length - 1]; }
  send(frame) { this.last.ws.send(JSON.stringify(frame)); }
  say(c, t, extra = {}) {
    const m = { c, s: Math.floor(Date.now() / 1000), t, r: '0', ...extra };
    if (m.r === null) delete m.r;
    this.send(m);
  }
  connection(n) { return until(`connection ${n} of the page`, () => this.sockets.length >= n); }
  sentOn(n, line) {
    return until(`the page to send ${JSON.stringify(line)} on connection ${n}`,
      () => this.sockets[n - 1] && this.sockets[n - 1].sent.includes(line));
  }
}

// The real binary: history on entry, search, the ghost, a reload.
async function realServer(browser, dir, output, telnet) {
  const relay = new Relay();
  try {
    const relayPort = await relay.listen();
    const { ports: [port, hport] } = await support.startServer(dir, (line, http) => [
      `*porta ${line}`, `*hporta ${http}`, '*maxconec 6', '*maxhconec 20', '*retomar 120', '*historico 200',
      `*origem http://127.0.0.1:${relayPort}`, '',
    ].join('\n'), output, { timeout: kWait });
    relay.target = hport;

    // What ana says before Bia comes is the room's history.
    const ana = new TelnetUser(port, kWait);
    telnet.user = ana;
    await ana.enter('ana');
    await sleep(kTypingGap);
    ana.type('a\xe7\xe3o no centro');
    await ana.wait(' ana. a\xe7\xe3o no centro');
    ana.type('bom dia a todos');
    await ana.wait(' ana. bom dia a todos');

    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    page.setDefaultTimeout(kWait);
    await page.addInitScript(recordAnnouncements);
    await page.goto(`http://127.0.0.1:${relayPort}/web`);
    await until('the greeting', async () => (await logText(page)).includes('Respeite as normas'));
    await sleep(kTypingGap);
    await page.fill('#entrada', 'Bia');
    await page.press('#entrada', 'Enter');
    await ana.wait('.Bia  Entra na convers');
    await until('the entry', async () => (await status(page)) === 'Conectado como Bia, sala 0');

    // The history: after a "Mensagens anteriores" line, each marked for
    // the eye and for a screen reader, and none of it read aloud.
    await until('the history shown', async () => (await page.locator('#mensagens li.hist').count()) === 2);
    const hist = await page.locator('#mensagens li.hist').evaluateAll((ls) => ls.map((l) => l.textContent));
    check(/^Hist\u00f3rico: ana. a\u00e7\u00e3o no centro/.test(hist[0]) && /^Hist\u00f3rico: ana. bom dia a todos/.test(hist[1]),
      `the history lines: ${JSON.stringify(hist)}`);
    check(await page.locator('#mensagens li.anteriores').count() === 1, 'one "Mensagens anteriores" line');
    check(await page.locator('#mensagens li.hist').first().evaluate((l) =>
      l.previousElementSibling.className === 'anteriores' && getComputedStyle(l).borderLeftStyle === 'dotted'),
    'the history set apart in its own style');
    let said = (await heard(page)).map((a) => a.text).join('\n');
    check(!said.includes('no centro') && !said.includes('bom dia a todos'), `history read aloud: ${said}`);
    check(await page.evaluate(() => !document.querySelector('[aria-live] li, [role=status] li')),
      'no history inside a live region');
    check(await page.evaluate((k) => /^[0-9a-f]{32}$/.test(JSON.parse(sessionStorage.getItem(k) || '{}').t) &&
      !Object.keys(localStorage).some((n) => /[0-9a-f]{32}/.test(localStorage.getItem(n))) &&
      !/[0-9a-f]{32}/.test(location.href), KEY), 'the token in sessionStorage only');
    await axeBothThemes(page, '390x844, history on entry');

    // The search: "acao" finds "ação"; the answer is a list with its count,
    // apart from the log; nothing found says so.
    await sleep(kTypingGap);
    let from = await heardCount(page);
    await page.fill('#busca', 'acao');
    await page.click('#f-busca button');
    await until('the results', async () =>
      (await page.locator('#t-resultados').innerText()) === '1 resultado para \u201cacao\u201d');
    const found = await page.locator('#achados li').allInnerTexts();
    check(found.length === 1 && found[0].includes('a\u00e7\u00e3o no centro'), `the results: ${JSON.stringify(found)}`);
    check(!(await logText(page)).includes('Linhas da sala'), 'the answer kept out of the log');
    said = (await heard(page, from)).map((a) => a.text);
    check(said.includes('1 resultado para \u201cacao\u201d.'), `the count said: ${JSON.stringify(said)}`);
    await sleep(kTypingGap);
    await page.fill('#busca', 'xyzzy');
    await page.press('#busca', 'Enter');
    await until('nothing found', async () =>
      (await page.locator('#t-resultados').innerText()) === 'Nenhum resultado para \u201cxyzzy\u201d');
    check(await page.locator('#achados').isHidden(), 'no empty list');
    await page.setViewportSize({ width: 1280, height: 800 });
    await axeBothThemes(page, '1280x800, search results');
    await page.screenshot({ path: path.join(shotDir, 'web_resume_search.png') });

    // The network drops; the server keeps the old connection. While the
    // page cannot reach it, ana goes on talking.
    await sleep(kTypingGap);
    ana.type('antes da queda');
    await until('the last line before', async () => (await logText(page)).includes('ana. antes da queda'));
    from = await heardCount(page);
    const anaFrom = ana.text.length;
    relay.hold();
    check(relay.cut() === 1, 'one WebSocket connection cut');
    await until('the page to try again', () => relay.waiting.length >= 1);
    const missed = ['perdida um', 'perdida dois', 'perdida tr\xeas'];
    for (const line of missed) {
      ana.type(line);
      await ana.wait(` ana. ${line}`, anaFrom);
    }
    check(relay.letIn() >= 1, 'the page let back in');
    await until('back at the seat', async () => (await status(page)) === 'De volta \u00e0 sala 0');
    const want = missed.map((l) => `ana. ${l}`);
    await until('the missed lines', async () => (await logText(page)).includes(want[2]));
    let log = await logText(page);
    for (const w of want) check(occurrences(log, w) === 1, `${w} shown once: ${log.slice(-600)}`);
    check(log.indexOf(want[0]) < log.indexOf(want[1]) && log.indexOf(want[1]) < log.indexOf(want[2]), 'in order');
    check(occurrences(log, 'ana. antes da queda') === 1 && occurrences(log, 'bom dia a todos') === 1,
      'nothing shown before the drop shown again');
    said = (await heard(page, from)).map((a) => a.text);
    check(!said.some((t) => /se perde/.test(t)), `no loss announced when nothing was lost: ${JSON.stringify(said)}`);
    check(said.filter((t) => t === 'De volta \u00e0 sala 0').length === 1, `the return said once: ${JSON.stringify(said)}`);
    check(await page.locator('#rotulo-entrada').innerText() === 'Mensagem para a sala 0', 'the message line, not a nickname');
    await axeBothThemes(page, '1280x800, back at the seat');
    await sleep(kTypingGap);
    await page.fill('#entrada', 'voltei');
    await page.press('#entrada', 'Enter');
    await ana.wait(' Bia. voltei', anaFrom);
    check(!/Bia  (Sai|Entra)|caiu: Bia/.test(ana.text.slice(anaFrom)),
      `ana saw Bia leave or enter: ${JSON.stringify(ana.text.slice(anaFrom))}`);

    // A reload of the tab takes the seat back as well.
    await sleep(kTypingGap);
    const anaBefore = ana.text.length;
    await page.reload();
    await until('back after the reload', async () => (await status(page)) === 'De volta \u00e0 sala 0');
    check(await page.locator('#rotulo-entrada').innerText() === 'Mensagem para a sala 0', 'the seat after the reload');
    await until('the people asked again', async () => (await page.locator('#pessoas').innerText()).includes('ana'));
    // The room's last lines come back above, as history, each once.
    await until('the last lines restored', async () =>
      (await page.locator('#mensagens li.hist').allInnerTexts()).some((t) => t.includes(want[2])));
    log = await logText(page);
    for (const w of [...want, 'ana. antes da queda', 'Bia. voltei']) check(occurrences(log, w) === 1, `${w} once after the reload: ${log}`);
    check(!log.includes('linhas da sala'), 'the heading of the answer not shown');
    said = (await heard(page)).map((a) => a.text).join('\n');
    check(!said.includes('perdida'), `the restored lines read aloud: ${said}`);
    await sleep(kTypingGap);
    ana.type('depois do recarregar');
    await until('a line after the reload', async () => (await logText(page)).includes('ana. depois do recarregar'));
    check(occurrences(await logText(page), 'ana. depois do recarregar') === 1, 'shown once');
    check(!/Bia  (Sai|Entra)|caiu: Bia/.test(ana.text.slice(anaBefore)), 'the reload unseen by ana');
    await axeBothThemes(page, '1280x800, after a reload');
    await page.screenshot({ path: path.join(shotDir, 'web_resume_reload.png') });
    await context.close();
    return hport;
  } finally {
    relay.close();
  }
}

// The scripted chat: a return that lost lines, a frame shown twice, the
// greeting that waits, a duplicated tab, a refused token.
async function scripted(browser, hport) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  page.setDefaultTimeout(kWait);
  await page.addInitScript(recordAnnouncements);
  const chat = new FakeChat();
  await chat.attach(page);
  await page.goto(`http://127.0.0.1:${hport}/web`);
  await chat.connection(1);
  chat.say('n', 'Respeite as normas: veja o bot\u00e3o Normas ou envie ?n', { r: null, i: 90 });
  await page.fill('#entrada', 'Bia');
  await page.press('#entrada', 'Enter');
  await chat.sentOn(1, 'Bia');
  chat.say('e', '.Bia  Entra na conversa\u00e7\u00e3o', { i: 100 });
  const token = 'c0ffee'.repeat(5) + '42';
  chat.send({ retomar: token, segundos: 120 });
  chat.say('n', ' ana. um', { i: 101 });
  chat.say('n', ' ana. dois', { i: 102 });
  await until('the lines', async () => (await logText(page)).includes('ana. dois'));
  check(!(await logText(page)).includes('c0ffee'), 'the token not shown');

  // Back with 300 lines lost: the greeting of the new connection waits and
  // is dropped, a frame already shown is not shown again, the loss is said once.
  let from = await heardCount(page);
  chat.last.ws.close();
  await chat.connection(2);
  await chat.sentOn(2, `{"retomar":"${token}","i":102}`);
  chat.say('n', 'Respeite as normas: veja o bot\u00e3o Normas ou envie ?n', { r: null, i: 200 });
  chat.send({ retomada: 1, perdidas: 300 });
  chat.say('n', ' ana. dois', { i: 102 });
  chat.say('n', ' ana. tr\u00eas', { i: 150 });
  await until('back', async () => (await status(page)) === 'De volta \u00e0 sala 0');
  await until('the missed line', async () => (await logText(page)).includes('ana. tr\u00eas'));
  let log = await logText(page);
  check(occurrences(log, 'ana. dois') === 1, `a frame shown twice: ${log}`);
  check(occurrences(log, 'Respeite as normas') === 1, 'the greeting of the new connection shown');
  check(!chat.sockets[1].sent.includes('Bia'), 'the nickname sent again');
  const loss = '300 mensagens se perderam enquanto voc\u00ea estava sem conex\u00e3o.';
  await until('the loss said', async () => (await heard(page, from)).some((a) => a.text === loss));
  const polite = (await heard(page, from)).filter((a) => a.text === loss);
  check(polite.length === 1 && polite[0].region === 'anuncios', `the loss said once, politely: ${JSON.stringify(polite)}`);
  check(occurrences(log, loss) === 1, 'the loss shown once');
  await axeBothThemes(page, '390x844, a return that lost lines');

  // A duplicated tab carries a copy of the token: when it takes the seat,
  // the first tab stops instead of taking it back in turn.
  const twin = await context.newPage();
  twin.setDefaultTimeout(kWait);
  await twin.addInitScript(recordAnnouncements);
  await twin.addInitScript(([k, v]) => sessionStorage.setItem(k, v),
    [KEY, JSON.stringify({ t: token, i: 150, a: 'Bia', r: '0' })]);
  const twinChat = new FakeChat();
  await twinChat.attach(twin);
  await twin.goto(`http://127.0.0.1:${hport}/web`);
  await twinChat.connection(1);
  await twinChat.sentOn(1, `{"retomar":"${token}","i":150}`);
  twinChat.send({ retomada: 1, perdidas: 0 });
  await until('the twin back', async () => (await status(twin)) === 'De volta \u00e0 sala 0');
  const gone = 'Seu lugar no bate-papo foi retomado em outra aba.';
  await until('the first tab told', async () => (await status(page)) === gone);
  check(await page.locator('#reconectar').isVisible(), 'the first tab offers to enter again');
  check(await page.evaluate((k) => sessionStorage.getItem(k) === null, KEY), 'the first tab forgot its copy');
  check(await page.locator('#rotulo-entrada').innerText() === 'Seu apelido', 'the first tab out of the chat');
  check(await twin.evaluate((k) => JSON.parse(sessionStorage.getItem(k)).t, KEY) === token, 'the twin keeps the token');
  check(!(await heard(twin)).some((a) => /se perde/.test(a.text)), 'nothing lost, nothing said');

  // The token refused: the greeting shown, the nickname sent, the token forgotten.
  twinChat.last.ws.close();
  await twinChat.connection(2);
  await twinChat.sentOn(2, `{"retomar":"${token}","i":150}`);
  twinChat.say('n', 'Bem-vindo de novo', { r: null, i: 300 });
  twinChat.send({ retomada: 0 });
  await twinChat.sentOn(2, 'Bia');
  check((await logText(twin)).includes('Bem-vindo de novo'), 'the greeting shown after a refused token');
  check(await twin.evaluate((k) => sessionStorage.getItem(k) === null, KEY), 'the refused token forgotten');
  await axeBothThemes(twin, '390x844, after a refused token');
  await context.close();
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-resume-'));
  const output = [];
  const telnet = { user: null };
  let browser = null;
  try {
    support.installBinary(binary, dir);
    fs.mkdirSync(shotDir, { recursive: true });
    browser = await launchBrowser();
    const hport = await realServer(browser, dir, output, telnet);
    // The page is still served by the binary; its WebSocket is scripted.
    await scripted(browser, hport);
    console.log('2 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { dir, output, telnet: telnet.user, tail: 1200 });
    console.log('0 passed, 1 failed');
    return 1;
  } finally {
    await support.stopAll();
    if (telnet.user) telnet.user.end();
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status));
