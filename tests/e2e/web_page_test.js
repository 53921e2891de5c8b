#!/usr/bin/env node
// The "/web" page on its own, served by the real binary but talking to a
// scripted chat in place of its WebSocket, so that what a long session
// brings (hundreds of lines, bursts, mentions, a hidden tab) arrives at once
// and in a known order: what is read aloud in each reading mode, the log's
// cap and its reader scrolled up, the unread divider, one scroll per frame,
// links, the warnings before sending and a refused line coming back,
// desktop notifications, and the input in view at every size. Each part
// runs at 390x844 and 1280x800, with axe-core in light and dark; what is
// announced is read from the accessibility tree.
//
// Usage: node web_page_test.js /path/to/tarvo [screenshot-dir]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { until: untilFor, launchBrowser, printFailure, recordAnnouncements, axTree, liveTexts, axeBothThemes } = support;

const kWait = 30000;
const until = (what, test) => untilFor(what, test, kWait);
const check = (ok, what) => { if (!ok) throw new Error(what); };
const binary = process.argv[2];
const shotDir = process.argv[3] || path.join(__dirname, '..', '..', 'build');
if (!binary) {
  console.error('usage: node web_page_test.js /path/to/tarvo [screenshot-dir]');
  process.exit(2);
}

// Counts the writes to the log's scroll position and the frames drawn, and
// stands in for the Notification API (a headless browser shows none).
function instrument() {
  window.scrollWrites = 0;
  window.frames_ = 0;
  const tick = () => { window.frames_++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
  Object.defineProperty(Element.prototype, 'scrollTop', {
    configurable: true,
    get() { return d.get.call(this); },
    set(v) { if (this.id === 'mensagens') window.scrollWrites++; d.set.call(this, v); },
  });
  window.notices = [];
  window.permissionAsked = 0;
  class FakeNotification {
    constructor(title, options) { window.notices.push({ title, body: options && options.body }); }
    static requestPermission() { window.permissionAsked++; FakeNotification.permission = 'granted'; return Promise.resolve('granted'); }
  }
  FakeNotification.permission = 'default';
  window.Notification = FakeNotification;
}

// The scripted chat: what the page sends, and lines written to it as the
// server would (class, text, the reader's room, extra fields).
class FakeChat {
  constructor() { this.sent = []; this.socket = null; }
  async attach(page) {
    await page.routeWebSocket(/\/ws$/, (ws) => {
      this.socket = ws;
      ws.onMessage((m) => this.sent.push(String(m)));
    });
  }
  say(c, t, extra = {}) {
    const m = { c, s: Math.floor(Date.now() / 1000), t, r: '0', ...extra };
    if (m.r === null) delete m.r;
    this.socket.send(JSON.stringify(m));
  }
  async sentLine(line) { await until(`the page to send ${JSON.stringify(line)}`, () => this.sent.includes(line)); }
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-webpage-'));
  const output = [];
  let browser = null;
  let page = null;
  try {
    support.installBinary(binary, dir);
    const { ports: [, hport] } = await support.startServer(dir, (line, http) =>
      `*porta ${line}\n*hporta ${http}\n*maxhconec 20\n`, output, { timeout: kWait });
    browser = await launchBrowser();
    fs.mkdirSync(shotDir, { recursive: true });

    // A fresh page in the chat as Bia, with ana and davi in room 0.
    const open = async (viewport) => {
      const context = await browser.newContext({ viewport });
      const p = await context.newPage();
      p.setDefaultTimeout(kWait);
      await p.addInitScript(recordAnnouncements);
      await p.addInitScript(instrument);
      const chat = new FakeChat();
      await chat.attach(p);
      await p.goto(`http://127.0.0.1:${hport}/web`);
      await until('the page to connect', () => chat.socket);
      chat.say('n', 'Respeite as normas: veja o bot\u00e3o Normas ou envie ?n', { r: null });
      await p.fill('#entrada', 'Bia');
      await p.press('#entrada', 'Enter');
      await chat.sentLine('Bia');
      chat.say('e', '.Bia  Entra na conversa\u00e7\u00e3o');
      chat.say('n', '*.Voc\u00ea est\u00e1 na sala 0, Papo geral');
      for (const n of ['ana', 'Bia', 'davi']) chat.say('n', n);
      chat.say('n', 'Para conhecer as op\u00e7\u00f5es, use o bot\u00e3o Ajuda ou envie ?');
      await until('the entry', async () => (await p.locator('#estado').innerText()) === 'Conectado como Bia, sala 0');
      return { page: p, chat, context };
    };
    // Past eight lines in a second the page sums a burst up: parts that
    // count single announcements start after a quiet second.
    const quietSecond = () => support.sleep(1100);
    const heard = (p, from = 0) => p.evaluate((f) => window.announced.slice(f), from);
    const polite = async (p, from) => (await heard(p, from)).filter((a) => a.region === 'anuncios').map((a) => a.text);
    const count = (p) => p.evaluate(() => window.announced.length);
    const lastLine = (p, text) => until(`the log line ${JSON.stringify(text)}`,
      async () => (await p.locator('#mensagens').innerText()).includes(text));
    const pvtLine = (p, text) => until(`the private line ${JSON.stringify(text)}`,
      async () => (await p.locator('#particulares').innerText()).includes(text));

    for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
      const size = `${viewport.width}x${viewport.height}`;
      let chat;
      ({ page, chat } = await open(viewport));

      // Just after entering, a long line would be held by the anti-flood:
      // said before it is sent; sent anyway, the server's refusal brings it
      // back, its reason described. A short one is fine.
      const long = 'uma linha longa '.repeat(18).trim();
      await page.fill('#entrada', long);
      await until('the flood warning', async () =>
        (await page.locator('#aviso').innerText()).startsWith('O anti-flooder seguraria esta linha agora'));
      let box = (await axTree(page)).find((n) => n.role === 'textbox' && n.name === 'Mensagem para a sala 0');
      check(box.description.includes('O anti-flooder seguraria'), `the warning describes the input: ${JSON.stringify(box)}`);
      await page.fill('#entrada', 'oi');
      check(await page.locator('#aviso').isHidden(), 'a short line is not warned about');
      await page.fill('#entrada', long);
      await page.press('#entrada', 'Enter');
      await chat.sentLine(long);
      chat.say('n', '> Anti-flooder: aguarde sem digitar', { x: 1 });
      await until('the line back', async () => (await page.inputValue('#entrada')) === long);
      box = (await axTree(page)).find((n) => n.role === 'textbox' && n.name === 'Mensagem para a sala 0');
      check(box && box.invalid === 'true' && box.description.includes('aguarde sem digitar'), `the input: ${JSON.stringify(box)}`);
      chat.say('n', '> Anti-flooder: pode continuar');
      await until('the hold over', async () => (await page.getAttribute('#entrada', 'aria-invalid')) === null);
      await page.fill('#entrada', '');

      // What is read aloud. The room listing is one line; one's own echo is
      // never read; a mention is marked and read; bursts are summed up.
      await until('the listing summary', async () => (await polite(page, 0)).includes(
        'Voc\u00ea est\u00e1 na sala 0, Papo geral: ana, davi.'));
      check(!(await polite(page, 0)).some((t) => ['ana', 'davi', 'Bia'].includes(t)),
        `the names are not read one by one: ${JSON.stringify(await polite(page, 0))}`);
      check(await page.evaluate(() => !document.querySelector('[aria-relevant]')), 'no aria-relevant on the regions');
      await quietSecond();
      let mark = await count(page);
      await page.fill('#entrada', 'bom dia');
      await page.press('#entrada', 'Enter');
      await chat.sentLine('bom dia');
      chat.say('n', ' Bia. bom dia');
      chat.say('n', ' ana. oi bia, tudo bem?');
      chat.say('n', ' davi. ol\u00e1 a todos');
      await lastLine(page, 'davi. ol\u00e1 a todos');
      await until('the mention read', async () => (await polite(page, mark)).includes('ana. oi bia, tudo bem?'));
      const cases = [
        // [mode, lines, what is read]
        ['tudo', [['n', ' ana. conversa comum'], ['p', ' ana(pvt). psiu'], ['n', ' davi. Bia, olha isto']],
          ['ana. conversa comum', 'ana(pvt). psiu', 'davi. Bia, olha isto']],
        ['particulares', [['n', ' ana. sobre o tempo'], ['p', ' davi(pvt). segredo'], ['n', ' ana. e a bia?'],
          ['n', ' ana. bianca chegou']], ['davi(pvt). segredo', 'ana. e a bia?']],
        ['nada', [['n', ' ana. mais uma'], ['p', ' ana(pvt). outra'], ['n', ' davi. Bia!']], []],
      ];
      for (const [mode, lines, expected] of cases) {
        await quietSecond();
        await page.selectOption('#leitura', mode);
        check(await page.evaluate(() => localStorage.getItem('bate-papo.leitura')) === mode, `the mode ${mode} is kept`);
        mark = await count(page);
        for (const [c, t] of lines) chat.say(c, t);
        const last = lines[lines.length - 1];
        await (last[0] === 'p' ? pvtLine : lastLine)(page, last[1].trim());
        // The polite region is read from the accessibility tree.
        await until(`the reading in mode ${mode}`, async () => {
          const got = (await polite(page, mark)).filter((t) => !t.startsWith('Voc\u00ea est\u00e1'));
          return JSON.stringify(got) === JSON.stringify(expected);
        }).catch(async () => {
          throw new Error(`mode ${mode}: ${JSON.stringify(await polite(page, mark))}, expected ${JSON.stringify(expected)}`);
        });
        const tree = liveTexts(await axTree(page), 'polite');
        for (const e of expected) check(tree.includes(e), `the tree's polite region holds ${e}: ${JSON.stringify(tree)}`);
      }
      const marked = await page.locator('#mensagens li.mencao').evaluateAll((ls) => ls.map((l) => l.innerText));
      check(marked.length === 4 && marked.every((t) => /^men\u00e7\u00e3o /.test(t)) &&
        !marked.some((t) => t.includes('bianca')), `the mentions: ${JSON.stringify(marked)}`);
      // A refusal of one's own line is said even with reading off.
      mark = await count(page);
      chat.say('n', '> Comando inexistente: /xyz');
      await until('the refusal said', async () => (await heard(page, mark)).some((a) =>
        a.region === 'alertas' && a.text.includes('inexistente')));
      await page.selectOption('#leitura', 'tudo');
      // A burst of 40 lines is not read line by line.
      await quietSecond();
      mark = await count(page);
      for (let i = 0; i < 40; ++i) chat.say('n', ` ana. rajada ${i}`);
      await lastLine(page, 'ana. rajada 39');
      await until('the burst summed up', async () => (await polite(page, mark)).some((t) => /^Mais \d+ mensagens\.$/.test(t)));
      const burst = await polite(page, mark);
      check(burst.length <= 10, `a burst is read briefly: ${JSON.stringify(burst)}`);

      // A room line with "#" is said before sending and not sent.
      {
        const text = 'programo em C# e uso #hashtag';
        const before = chat.sent.length;
        mark = await count(page);
        await page.fill('#entrada', text);
        await until('the warning', async () => (await page.locator('#aviso').innerText()).startsWith('O caractere #'));
        const box = (await axTree(page)).find((n) => n.role === 'textbox' && n.name === 'Mensagem para a sala 0');
        check(box.description.includes('O caractere #'), `the warning describes the input: ${JSON.stringify(box)}`);
        check((await heard(page, mark)).some((a) => a.text.startsWith('O caractere #')), 'the warning is said while typing');
        await page.press('#entrada', 'Enter');
        check((await page.inputValue('#entrada')) === text && chat.sent.length === before, 'the line is kept, not sent');
        // In a private conversation "#" is allowed.
        await page.getByRole('button', { name: 'Mensagem particular para ana' }).click();
        await page.fill('#entrada', 'em particular vale #');
        check(!(await page.locator('#aviso').innerText()).includes('#'), 'a private line may hold #');
        await page.press('#entrada', 'Escape');
        await page.fill('#entrada', '');
      }
      await axeBothThemes(page, `${size}, warnings`);

      // Links: balanced brackets belong to the address, trailing
      // punctuation does not; HTTP:// and www. addresses are links too.
      const links = [
        ['veja https://pt.wikipedia.org/wiki/Java_(linguagem).', ['https://pt.wikipedia.org/wiki/Java_(linguagem)']],
        ['(em https://exemplo.com.br/a)', ['https://exemplo.com.br/a']],
        ['HTTP://EXEMPLO.COM/X, e www.exemplo.org!', ['http://EXEMPLO.COM/X', 'http://www.exemplo.org']],
        ['fim: https://a.b/c?d=1&e=[2]; ok', ['https://a.b/c?d=1&e=[2]']],
        ['nada disso: javascript:alert(1) ftp://x.y www. wwwexemplo.com e@www.x.y', []],
      ];
      for (const [text, hrefs] of links) {
        chat.say('n', ` ana. ${text}`);
        await lastLine(page, text);
        const got = await page.locator('#mensagens > li:last-child a').evaluateAll((as) => as.map((a) =>
          ({ href: a.getAttribute('href'), rel: a.rel, target: a.target })));
        check(JSON.stringify(got.map((a) => a.href)) === JSON.stringify(hrefs) &&
          got.every((a) => a.rel === 'noopener noreferrer' && a.target === '_blank'),
        `links in ${JSON.stringify(text)}: ${JSON.stringify(got)}`);
      }
      // Text is isolated for either direction; the sender's name too.
      check(await page.locator('#mensagens > li:last-child').evaluate((li) =>
        li.querySelector('bdi.quem').textContent === 'ana' && li.querySelector('span[dir=auto]') !== null),
      'the message text isolated, the name in bdi');

      // Notifications: asked for only at the button, shown only while hidden,
      // for private messages and mentions.
      check(await page.evaluate(() => window.permissionAsked) === 0, 'nothing asked before the button');
      await page.getByRole('button', { name: 'Ativar notifica\u00e7\u00f5es' }).click();
      await until('the notifications on', () => page.getByRole('button', { name: 'Desativar notifica\u00e7\u00f5es' }).count());
      check(await page.evaluate(() => window.permissionAsked) === 1, 'asked once, at the button');
      chat.say('p', ' ana(pvt). vis\u00edvel');
      await pvtLine(page, 'vis\u00edvel');
      const setHidden = (hidden) => page.evaluate((h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      await setHidden(true);
      chat.say('n', ' davi. comum enquanto oculta');
      chat.say('p', ' ana(pvt). volta logo?');
      chat.say('n', ' davi. Bia, responde');
      await lastLine(page, 'Bia, responde');
      await until('two notifications', async () => (await page.evaluate(() => window.notices.length)) >= 2);
      const notices = await page.evaluate(() => window.notices);
      check(JSON.stringify(notices) === JSON.stringify([{ title: 'ana', body: 'volta logo?' },
        { title: 'davi', body: 'Bia, responde' }]), `the notifications: ${JSON.stringify(notices)}`);
      // The divider marks where the reader left off.
      await setHidden(false);
      const divider = await page.evaluate(() => {
        const d = document.querySelector('#mensagens > li.divisor');
        return d && { text: d.textContent, next: d.nextElementSibling.innerText };
      });
      check(divider && divider.text === 'Mensagens n\u00e3o lidas' && divider.next.startsWith('davi. comum enquanto oculta'),
        `the unread divider: ${JSON.stringify(divider)}`);
      check((await axTree(page)).some((n) => n.role === 'listitem' && n.name.includes('Mensagens n\u00e3o lidas')) ||
        (await page.locator('#mensagens > li.divisor').count()) === 1, 'the divider is in the list');
      await axeBothThemes(page, `${size}, in the chat`);
      await page.screenshot({ path: path.join(shotDir, `web_page_${size}.png`) });

      // Following a flood of 520 lines: one scroll per frame, the cap kept.
      const w0 = await page.evaluate(() => ({ w: window.scrollWrites, f: window.frames_ }));
      for (let i = 1; i <= 520; ++i) chat.say('n', ` ana. linha ${i}`);
      await lastLine(page, 'ana. linha 520');
      await until('the newest line in view', () => page.evaluate(() => {
        const l = document.getElementById('mensagens');
        return l.scrollHeight - l.scrollTop - l.clientHeight < 2 && l.children.length === 500;
      }));
      const w1 = await page.evaluate(() => ({ w: window.scrollWrites, f: window.frames_ }));
      check(w1.w - w0.w <= w1.f - w0.f + 1, `scrolls ${w1.w - w0.w} for ${w1.f - w0.f} frames`);
      // Scrolled up to "linha 120": nothing above it goes, and the button
      // counts what really is below.
      await page.evaluate(() => {
        const li = [...document.querySelectorAll('#mensagens > li')].find((l) => l.innerText.startsWith('ana. linha 120 '));
        li.scrollIntoView({ block: 'start' });
      });
      const at = () => page.evaluate(() => {
        const li = [...document.querySelectorAll('#mensagens > li')].find((l) => l.innerText.startsWith('ana. linha 120 '));
        return li ? Math.round(li.getBoundingClientRect().top) : null;
      });
      const top = await at();
      await until('the reader off the end', () => page.evaluate(() => {
        const l = document.getElementById('mensagens');
        return l.scrollHeight - l.scrollTop - l.clientHeight > 100;
      }));
      // The page hears of the scroll by an event before the next frames: two
      // frames later it knows the reader left the end, however slow the machine.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (let i = 521; i <= 670; ++i) chat.say('n', ` ana. linha ${i}`);
      await lastLine(page, 'ana. linha 670');
      await until('the count', async () => (await page.locator('#novas').innerText()) === 'Novas mensagens (150)');
      check((await at()) === top, `linha 120 stayed in place: ${await at()} against ${top}`);
      await page.getByRole('button', { name: 'Novas mensagens (150)' }).click();
      await until('the log trimmed and at its end', () => page.evaluate(() => {
        const l = document.getElementById('mensagens');
        return l.children.length === 500 && l.scrollHeight - l.scrollTop - l.clientHeight < 2;
      }));
      check(await page.locator('#novas').isHidden(), 'the button goes once read');
      await page.context().close();
      page = null;
    }

    // Small screens and zoom: the input and its button in view and not
    // covered, and nothing the form covers; a 320x640 phone at 200 % is
    // 160x320, a 1280x800 screen at 200 % is 640x400.
    let chat;
    ({ page, chat } = await open({ width: 390, height: 844 }));
    for (let i = 0; i < 30; ++i) chat.say('n', ` ana. linha ${i}`);
    for (let i = 0; i < 8; ++i) chat.say('p', ` ana(pvt). particular ${i}`);
    await pvtLine(page, 'particular 7');
    const sizes = [[390, 844], [320, 640], [640, 400], [160, 320], [1280, 800], [844, 390]];
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      for (const scroll of ['top', 'bottom']) {
        await page.evaluate((s) => {
          for (const el of [document.scrollingElement, document.querySelector('.rolagem')]) {
            if (el) el.scrollTop = s === 'top' ? 0 : el.scrollHeight;
          }
        }, scroll);
        await page.focus('#entrada');
        const seen = await page.evaluate(() => ['entrada', 'enviar'].map((id) => {
          const el = document.getElementById(id);
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { id, top: r.top, bottom: r.bottom, ok: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 &&
            r.right <= innerWidth && (hit === el || el.contains(hit)) };
        }));
        check(seen.every((s) => s.ok), `at ${width}x${height}, scrolled to the ${scroll}: ${JSON.stringify(seen)}`);
      }
      // The page itself does not scroll: the header and its status line stay.
      check(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight + 1),
        `at ${width}x${height} the page scrolls as a whole`);
      // The last private line, focused, is not under the form.
      await page.focus('#particulares');
      const hidden = await page.evaluate(() => {
        const last = document.querySelector('#particulares > li:last-child');
        last.scrollIntoView({ block: 'nearest' });
        const r = last.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + 4, r.top + r.height / 2);
        return !(hit === last || last.contains(hit));
      });
      check(!hidden, `at ${width}x${height} the form covers the private list`);
      await page.screenshot({ path: path.join(shotDir, `web_page_${width}x${height}_small.png`) });
    }
    await page.setViewportSize({ width: 640, height: 400 });
    await axeBothThemes(page, '640x400 (1280x800 at 200 %)');
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { dir, output });
    if (page) {
      console.error(`announced: ${JSON.stringify(await page.evaluate(() => window.announced).catch(() => []))}`);
      await page.screenshot({ path: path.join(shotDir, 'web_page_failure.png') }).catch(() => {});
    }
    console.log('0 passed, 1 failed');
    return 1;
  } finally {
    await support.stopAll();
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status));
