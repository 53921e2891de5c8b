#!/usr/bin/env node
// The WebSocket page "/web" in a real browser, used as a phone user and a
// screen-reader user would for a long session: headless Chromium at phone and
// desktop sizes logs in, talks with a Telnet user and a frames-chat user both
// ways with accents, keeps a private conversation (its own copy, Escape),
// recalls lines, follows a burst, stays put when scrolled up and counts what
// arrived below, marks refusals and the anti-flood hold (the dropped line
// comes back), opens links safely, and reconnects by itself, quietly, after
// the server goes away and comes back. axe-core checks the page at both sizes in
// light and dark; the accessibility tree is read through the DevTools
// protocol; every change inside a live region is recorded in the page.
//
// Usage: node web_chat_test.js /path/to/tarvo [screenshot-dir]
//
// Every user comes from 127.0.0.1 and shares its anti-flood score (one point
// per second falls, each typed line adds about three), so lines are typed at
// least 3.5 seconds apart; waits for text are generous because the machine
// may be loaded.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, frameText, TelnetUser, launchBrowser, printFailure, recordAnnouncements, axTree } = support;

const kTypingGap = 3500;
// More than the anti-flood's 10-second window between entries, counted in whole seconds.
const kEntryGap = 12000;
const kWait = 60000;

const { binary, shotDir } = support.scriptArgs('web_chat_test.js');

const until = (what, test, timeout = kWait) => support.until(what, test, timeout);
const check = (ok, what) => { if (!ok) throw new Error(what); };

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-web-'));
  let server = null;
  let browser = null;
  let ana = null;
  let page = null;
  const cspErrors = [];
  const serverOutput = [];
  const webLog = () => page.locator('#mensagens').innerText();
  const webPvt = () => page.locator('#particulares').innerText();
  const waitWeb = (needle, from = 0, where = webLog) =>
    until(`web page text ${JSON.stringify(needle)}`, async () => (await where()).indexOf(needle, from) >= 0);
  const type = async (text) => {
    await page.fill('#entrada', text);
    await page.press('#entrada', 'Enter');
  };
  const label = () => page.locator('#rotulo-entrada').innerText();
  const announced = () => page.evaluate(() => window.announced.slice());
  const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  // No violation of any impact.
  const axe = async (where) => {
    if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    if (result.violations.length) {
      throw new Error(`axe at ${where}: ${result.violations.map((v) =>
        `${v.id}/${v.impact} (${v.nodes.map((n) => n.target).join(' ')})`).join('; ')}`);
    }
    console.log(`axe at ${where}: no violations`);
  };
  const bothThemes = async (size) => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await axe(`${size}, ${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
  };
  // Whether the newest line of the log shows inside the log's box.
  const newestVisible = () => page.evaluate(() => {
    const log = document.getElementById('mensagens');
    const last = log.lastElementChild;
    if (!last) return false;
    const a = log.getBoundingClientRect();
    const b = last.getBoundingClientRect();
    return b.bottom <= a.bottom + 1 && b.top >= a.top - 1;
  });
  try {
    support.installBinary(binary, dir);
    // Thirty-four rooms: the rooms query answers in one burst of 35 lines.
    const rooms = [];
    for (const r of '12345678ABCDEFGHIJKLMNOPQRSTUVWXYZ') rooms.push(`*sala${r} a0 Sala ${r}`);
    let port;
    let hport;
    ({ child: server, ports: [port, hport] } = await support.startServer(dir, (line, http) => [
      `*porta ${line}`, `*hporta ${http}`, '*maxconec 6', '*maxhconec 20',
      '*servidor Bate-papo de teste', ...rooms,
      // Bia is registered: she enters with her password, as a terminal user would type it.
      'bia Bia - troque123 ', '',
    ].join('\n'), serverOutput, { timeout: kWait }));

    ana = new TelnetUser(port, kWait);
    await ana.enter('ana');

    browser = await launchBrowser();

    // The frames-chat user.
    const frames = await browser.newPage();
    // The stream frame never finishes loading, so the page never fires load.
    await frames.goto(`http://127.0.0.1:${hport}/chat.html`, { waitUntil: 'commit' });
    const chat = await until('the chat frame', () => frames.frame({ name: 'chat' }));
    const form = await until('the form frame', () => frames.frame({ name: 'mens' }));
    await until('the stream greeting', async () => (await frameText(chat)).includes('Ao todo:'));
    await form.waitForSelector('input[name=nome]', { timeout: kWait });
    await sleep(kTypingGap);
    await form.fill('input[name=nome]', 'Caio');
    await form.click('input[name=msg2]');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    await ana.wait('.Caio  Entra na convers');
    const caioEntered = Date.now();

    // The home page, at a phone's width, links the new page.
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    page = await context.newPage();
    page.setDefaultTimeout(kWait);
    await page.addInitScript(recordAnnouncements);
    page.on('console', (m) => { if (/Content.Security.Policy/i.test(m.text())) cspErrors.push(m.text()); });
    await page.goto(`http://127.0.0.1:${hport}/`);
    check(await page.evaluate(() => document.querySelectorAll('meta[name=viewport]').length === 1 &&
      document.querySelector('head > meta[name=viewport]').content === 'width=device-width, initial-scale=1'),
    'the home page declares its viewport');
    check(await page.evaluate(() => document.documentElement.scrollWidth <= 390 && window.innerWidth === 390),
      'the home page at the phone width');
    await page.getByText('Bate-papo para celular e leitores de tela').click();
    await page.waitForURL(`http://127.0.0.1:${hport}/web`);
    if ((await page.getAttribute('html', 'lang')) !== 'pt-BR') throw new Error('page language');
    await waitWeb('Respeite as normas');
    const greeting = await webLog();
    check(greeting.includes('use o bot\u00e3o Ajuda ou envie ?') && !greeting.includes('pressione ? e ENTER') &&
      greeting.includes('para detalhes envie ?quantos'), `the web's words in the greeting: ${greeting}`);
    await bothThemes('390x844, before login');
    // Before the entry the password has a masked field of its own, for password managers.
    const pw = await page.locator('#senha').evaluate((e) => ({
      type: e.type, auto: e.autocomplete, visible: e.offsetParent !== null,
      name: e.labels[0] && e.labels[0].textContent,
    }));
    check(pw.type === 'password' && pw.auto === 'current-password' && pw.visible &&
      pw.name === 'Senha (só para apelido registrado)', `the password field: ${JSON.stringify(pw)}`);
    check((await page.getAttribute('#entrada', 'autocomplete')) === 'username', 'the nickname field is the user name');

    // A third entry from one address within 10 seconds of the second is a
    // flood ban: every client here comes from 127.0.0.1.
    await sleep(Math.max(kTypingGap, kEntryGap - (Date.now() - caioEntered)));
    // Typed the terminal's way, nickname and password in one line.
    await type('Bia troque123');
    await waitWeb('.Bia  Entra na conversa');
    await ana.wait('.Bia  Entra na convers');
    await until('the people list', async () => (await page.locator('#pessoas').innerText()).includes('ana'));
    check(await page.locator('#senha').isHidden(), 'the password field goes once in the chat');
    const secretShown = async () => (await page.evaluate(() => document.body.innerText)).includes('troque123') ||
      (await axTree(page)).some((n) => `${n.name} ${n.description}`.includes('troque123'));
    check(!(await secretShown()), 'the password is nowhere on the page or in its accessibility tree');
    // One's own name is shown but offered to nobody.
    check((await page.locator('#pessoas').innerText()).includes('Bia (voc\u00ea)'), 'own name in the people list');
    check(await page.getByRole('button', { name: 'Mensagem particular para Bia' }).count() === 0,
      'own name is not a private-message target');

    // Both ways, with accents; each message a list item, the sender apart,
    // the server's time shown as hh:mm.
    await sleep(kTypingGap);
    let mark = ana.text.length;
    await type('olá ana, ação');
    await ana.wait(' Bia. ol\xe1 ana, a\xe7\xe3o', mark);
    await until('the frames chat to show Bia', async () => (await frameText(chat)).includes('Bia. olá ana, ação'));
    await sleep(kTypingGap);
    ana.type('oi Bia, est\xe1 \xf3timo');
    await waitWeb('ana. oi Bia, está ótimo');
    const item = await page.locator('#mensagens > li').last().evaluate((li) => ({
      sender: li.querySelector('.quem') && li.querySelector('.quem').textContent,
      time: li.querySelector('time') && li.querySelector('time').textContent,
      stamp: li.querySelector('time') && li.querySelector('time').dateTime,
    }));
    check(item.sender === 'ana' && /^\d\d:\d\d$/.test(item.time) &&
      Math.abs(Date.parse(item.stamp) - Date.now()) < 120000, `a message item: ${JSON.stringify(item)}`);
    check((await announced()).some((a) => a.region === 'anuncios' && a.text === 'ana. oi Bia, está ótimo'),
      'a message is announced once, without its time');
    await sleep(kTypingGap);
    await form.fill('input[name=msg]', 'saudações do Caio');
    await form.press('input[name=msg]', 'Enter');
    await waitWeb('Caio. saudações do Caio');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });

    // A private conversation: chosen by name, the own copy shown, the mode
    // kept after sending until Escape.
    await sleep(kTypingGap);
    await page.getByRole('button', { name: 'Mensagem particular para ana' }).click();
    if ((await label()) !== 'Mensagem particular para ana') throw new Error('private label');
    mark = ana.text.length;
    await type('segredo só seu');
    await ana.wait(' Bia(pvt). segredo s\xf3 seu', mark);
    await waitWeb('Você para ana: segredo só seu', 0, webPvt);
    check((await label()) === 'Mensagem particular para ana', 'private mode stays after a message');
    await sleep(kTypingGap);
    ana.type('/Bia recebido, obrigada');
    await waitWeb('ana(pvt). recebido, obrigada', 0, webPvt);
    await sleep(kTypingGap);
    mark = ana.text.length;
    await type('e mais um');
    await ana.wait(' Bia(pvt). e mais um', mark);
    await page.press('#entrada', 'Escape');
    check((await label()) === 'Mensagem para a sala 0', `Escape leaves private mode: ${await label()}`);

    // The last lines come back with the arrow keys.
    await page.press('#entrada', 'ArrowUp');
    check(await page.inputValue('#entrada') === 'e mais um', 'ArrowUp recalls the last line');
    await page.press('#entrada', 'ArrowUp');
    check(await page.inputValue('#entrada') === 'segredo só seu', 'ArrowUp again, the one before');
    await page.press('#entrada', 'ArrowDown');
    await page.press('#entrada', 'ArrowDown');
    check(await page.inputValue('#entrada') === '', 'ArrowDown back to the empty line');
    // The login line is not among what comes back.
    const recalled = [];
    for (let i = 0; i < 8; ++i) {
      await page.press('#entrada', 'ArrowUp');
      recalled.push(await page.inputValue('#entrada'));
    }
    check(recalled.every((r) => !r.includes('troque123') && r !== 'Bia'), `the recalled lines: ${JSON.stringify(recalled)}`);
    await page.fill('#entrada', '');

    // Links: only http(s) addresses, opened in a new tab with no opener.
    await sleep(kTypingGap);
    const url = `http://127.0.0.1:${hport}/`;
    ana.type(`veja ${url}. <b>nada</b> javascript:alert(1)`);
    await waitWeb('ana. veja http');
    const links = await page.locator('#mensagens a').evaluateAll((as) => as.map((a) =>
      ({ href: a.getAttribute('href'), target: a.target, rel: a.rel })));
    check(links.length === 1 && links[0].href === url && links[0].target === '_blank' &&
      links[0].rel === 'noopener noreferrer', `links: ${JSON.stringify(links)}`);
    check(await page.locator('#mensagens b').count() === 0, 'no other markup');
    const [popup] = await Promise.all([context.waitForEvent('page'), page.locator('#mensagens a').click()]);
    await popup.waitForLoadState();
    check(popup.url() === url && await popup.evaluate(() => window.opener === null), 'the link opens without opener');
    await popup.close();

    // Emoji travel as they are: no warning while they are typed.
    await page.fill('#entrada', '');
    await page.locator('#entrada').pressSequentially('oi \u{1F600}\u{1F389} e \u20ac');
    check(await page.locator('#aviso').isHidden() && !(await announced()).some((a) => a.text.startsWith('Emojis')),
      'no warning about emoji');
    await sleep(kTypingGap);
    mark = ana.text.length;
    await page.press('#entrada', 'Enter');
    await ana.wait(' Bia. oi ', mark);

    // A refusal is urgent and marks the input with its reason.
    await sleep(kTypingGap);
    await type('/naoexiste');
    await until('the input marked invalid', async () => (await page.getAttribute('#entrada', 'aria-invalid')) === 'true');
    check((await page.getAttribute('#entrada', 'aria-describedby')) === 'erro' &&
      (await page.locator('#erro').innerText()).includes('inexistente'), 'the reason shown');
    check((await announced()).some((a) => a.region === 'alertas' && a.text.includes('inexistente')),
      'a refusal is announced assertively');

    // The accessibility tree: roles, names and live regions.
    let tree = await axTree(page);
    const byRole = (role, name) => tree.filter((n) => n.role === role && (name === undefined || n.name === name));
    const status = byRole('status');
    check(status.length === 1 && status[0].live === 'polite' &&
      (await page.locator('#estado').innerText()) === 'Conectado como Bia, sala 0', `the status line: ${JSON.stringify(status)}`);
    const list = byRole('list', 'Conversa');
    const items = list.length === 1 ? tree.filter((n) => n.parent === list[0].id) : [];
    check(items.length > 10 && items.every((n) => n.role === 'listitem'), 'the conversation is a list of items');
    check(tree.filter((n) => n.live === 'polite' && n.role !== 'status').length >= 1 &&
      tree.some((n) => n.live === 'assertive'), 'a polite and an assertive region');
    check(byRole('log').length === 0, 'the lists themselves are not live');
    const box = byRole('textbox', 'Mensagem para a sala 0');
    check(box.length === 1 && box[0].invalid === 'true' && box[0].description.includes('inexistente'),
      `the input: ${JSON.stringify(box)}`);
    check(byRole('button', 'Mensagem particular para ana').length === 1, 'a person is a button');

    // A burst of 35 lines, with default motion: the newest line shows.
    await sleep(kTypingGap);
    await page.getByRole('button', { name: 'Lista de salas' }).click();
    await waitWeb('Sala Z,  Aberta');
    await until('the newest line in view after the burst', newestVisible);
    check((await page.getAttribute('#entrada', 'aria-invalid')) === null, 'a sent line clears the mark');

    // Scrolled up on purpose: the log stays, a button counts what came.
    await page.locator('#mensagens').scrollIntoViewIfNeeded();
    const logBox = await page.locator('#mensagens').boundingBox();
    await page.mouse.move(logBox.x + logBox.width / 2, logBox.y + Math.min(100, logBox.height / 2));
    await until('the log scrolled up', async () => {
      await page.mouse.wheel(0, -400);
      return page.evaluate(() => {
        const l = document.getElementById('mensagens');
        return l.scrollHeight - l.scrollTop - l.clientHeight > 300;
      });
    });
    // A wheel scroll glides for a while with the default motion, longer on a
    // loaded machine: the position is taken once it rests.
    let top = -1;
    await until('the log at rest', async () => {
      const before = await page.evaluate(() => document.getElementById('mensagens').scrollTop);
      await sleep(400);
      top = await page.evaluate(() => document.getElementById('mensagens').scrollTop);
      return top === before;
    });
    await sleep(kTypingGap);
    ana.type('primeira abaixo');
    await waitWeb('ana. primeira abaixo');
    await sleep(kTypingGap);
    ana.type('segunda abaixo');
    await waitWeb('ana. segunda abaixo');
    check(await page.evaluate(() => document.getElementById('mensagens').scrollTop) === top, 'the log stayed put');
    check(!(await newestVisible()), 'the newest line is below');
    await until('the count of new messages',
      async () => (await page.locator('#novas').innerText()) === 'Novas mensagens (2)');
    await page.getByRole('button', { name: 'Novas mensagens (2)' }).click();
    await until('the newest line in view again', newestVisible);
    check(await page.locator('#novas').isHidden(), 'the button goes once read');

    // A page in a hidden tab counts in its title what arrives, until it is
    // seen again. (Headless Chromium never hides a page by itself: the test
    // tells the page, as the browser would, through document.hidden and the
    // visibilitychange event.)
    const title = await page.title();
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await sleep(kTypingGap);
    ana.type('enquanto oculta');
    await waitWeb('ana. enquanto oculta');
    await sleep(kTypingGap);
    ana.type('ainda oculta');
    await waitWeb('ana. ainda oculta');
    check((await page.title()) === '(2) ' + title, `the unread count in the title: ${await page.title()}`);
    await setHidden(false);
    check((await page.title()) === title, 'the title once the page is seen');

    // Both themes at the phone's size, screenshots of both.
    await bothThemes('390x844, in the chat');
    fs.mkdirSync(shotDir, { recursive: true });
    await page.screenshot({ path: path.join(shotDir, 'web_chat_390x844.png'), fullPage: true });

    // Room 1, from the room list the page asked for.
    await until('the room list', async () => (await page.locator('#sala option').count()) >= 2);
    await sleep(2 * kTypingGap);
    await page.selectOption('#sala', '1');
    await page.click('#mudar-sala');
    await waitWeb('*.Você está na sala 1');
    await until('the state line', async () => (await page.locator('#estado').innerText()).includes('sala 1'));
    await sleep(2 * kTypingGap);
    await page.selectOption('#sala', '0');
    await page.click('#mudar-sala');
    await ana.wait('.Bia  Entra na sala');

    await page.setViewportSize({ width: 1280, height: 800 });
    await bothThemes('1280x800');
    await page.screenshot({ path: path.join(shotDir, 'web_chat_1280x800.png') });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.screenshot({ path: path.join(shotDir, `web-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light' });
    // A 320x640 phone zoomed to 200 % is 160x320 CSS pixels: the form no
    // longer sticks over the conversation.
    await page.setViewportSize({ width: 160, height: 320 });
    check(await page.evaluate(() => getComputedStyle(document.getElementById('f-envio')).position) === 'static',
      'the form is compact on a short screen');
    await page.setViewportSize({ width: 390, height: 844 });

    // The anti-flood hold: said urgently, and a line typed meanwhile stays
    // in the input instead of being lost.
    await sleep(3 * kTypingGap);
    const holdFrom = (await webLog()).length;
    // Lines of 34 characters or more weigh three points each; the hold
    // comes after a handful, well before the dozen that would ban.
    for (let i = 0; i < 10 && !(await webLog()).includes('aguarde sem digitar', holdFrom); ++i) {
      await type(`linha rápida número ${i} para o anti-flooder`);
    }
    await waitWeb('Anti-flooder: aguarde sem digitar', holdFrom);
    // The line the hold dropped comes back into the input.
    await until('the dropped line back', async () =>
      /^linha rápida número \d+ para o anti-flooder$/.test(await page.inputValue('#entrada')));
    await page.getByRole('button', { name: 'Mensagem particular para ana' }).click();
    await type('guardada durante a espera');
    check(await page.inputValue('#entrada') === 'guardada durante a espera', 'the line stays in the input');
    check((await page.getAttribute('#entrada', 'aria-invalid')) === 'true', 'the input marked during the hold');
    check((await announced()).some((a) => a.region === 'alertas' && a.text.includes('aguarde sem digitar')),
      'the hold is announced assertively');
    await waitWeb('Anti-flooder: pode continuar', holdFrom);
    await sleep(2 * kTypingGap);
    mark = ana.text.length;
    await page.press('#entrada', 'Enter');
    await ana.wait(' Bia(pvt). guardada durante a espera', mark);
    await page.press('#entrada', 'Escape');

    // The server goes away and comes back: the page says so once, logs in
    // again, and shows the re-entry without reading it out.
    await sleep(2 * kTypingGap);
    const before = (await webLog()).length;
    const heardBefore = (await announced()).length;
    server.kill('SIGTERM');
    await server.ended;
    await waitWeb('Conexão perdida', before);
    ana.end();
    ana = null;
    // Back on the same ports, which the page reconnects to.
    server = await support.runServer(dir, serverOutput, kWait);
    if (!server) throw new Error('a port was taken while the server was away');
    await waitWeb('Reconectado ao bate-papo', before);
    await waitWeb('.Bia  Entra na conversa', before);
    await waitWeb('*.Você está na sala 0', before);
    await until('the state line back', async () => (await page.locator('#estado').innerText()) === 'De volta à sala 0');
    await until('the people list again', async () => (await page.locator('#pessoas').innerText()).includes('Bia (voc'));
    const heard = (await announced()).slice(heardBefore);
    const fromDrop = heard.slice(heard.findIndex((a) => a.text === 'Reconectando\u2026'));
    check(JSON.stringify(fromDrop.map((a) => a.text)) === JSON.stringify(['Reconectando\u2026', 'De volta à sala 0']),
      `a reconnection is announced once: ${JSON.stringify(heard)}`);
    tree = await axTree(page);
    check(byRole('status').length === 1 && (await page.locator('#estado').innerText()) === 'De volta à sala 0',
      'the status after the reconnection');

    // The room list the new connection asks for changes nothing that is said.
    await until('the rooms query answered again', async () => (await page.locator('#sala option').count()) >= 2);
    await sleep(2 * kTypingGap);
    check(!(await announced()).slice(heardBefore).some((a) => a.text.startsWith('Conectado como')),
      'the room list of the new connection is not announced');
    const back = new TelnetUser(port, kWait);
    ana = back;
    await back.wait('+OK Para telnet pressione ENTER');
    back.type('');
    await back.wait('Respeite as normas');
    await sleep(kTypingGap);
    back.type('ana');
    await back.wait('.ana  Entra na convers');
    await sleep(kTypingGap);
    mark = back.text.length;
    await type('voltei, ana');
    await back.wait(' Bia. voltei, ana', mark);

    if (cspErrors.length) throw new Error(`policy errors: ${cspErrors.join(' | ')}`);
    console.log(`screenshots: ${shotDir}/web_chat_390x844.png ${shotDir}/web_chat_1280x800.png ` +
      `${shotDir}/web-light.png ${shotDir}/web-dark.png`);
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { telnet: ana, tail: 600 });
    if (page) console.error(`web log tail: ${JSON.stringify((await webLog().catch(() => '')).slice(-800))}`);
    if (page) console.error(`announced: ${JSON.stringify(await announced().catch(() => []))}`);
    if (page) await page.screenshot({ path: path.join(shotDir, 'web_chat_failure.png') }).catch(() => {});
    console.log('0 passed, 1 failed');
    return 1;
  } finally {
    // The server first: nothing below may leave it running.
    await support.stopAll();
    if (ana) ana.end();
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status));
