#!/usr/bin/env node
// The "/web" page when the network drops but the server does not notice: the
// page reaches the real binary through a small TCP relay, which can cut the
// browser's side of a connection while keeping the server's side open, as a
// phone that loses its network leaves its connection behind. The page logs
// in with the password in its masked field, goes to room 1 and loses the
// connection: the registered nickname takes its seat back and the page
// returns to room 1 quietly. An unregistered nickname is refused while the
// old connection holds it: the page says so aloud, asks for a nickname again,
// retries by itself and enters once the old connection goes. Each time one
// "Conexão perdida" line and one announcement of the return. At 390x844 and 1280x800, light and dark, with
// axe-core; announcements are read in the page and the accessibility tree.
//
// Usage: node web_relay_test.js /path/to/tarvo [screenshot-dir]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, TelnetUser, Relay, launchBrowser, printFailure, recordAnnouncements, axTree, axeBothThemes } = support;

// Lines from one address are spaced for the anti-flood (see web_chat_test.js).
const kTypingGap = 3500;
// More than the anti-flood's 10-second window between entries.
const kEntryGap = 12000;
const kWait = 60000;
const until = (what, test, timeout = kWait) => support.until(what, test, timeout);
const check = (ok, what) => { if (!ok) throw new Error(what); };
const { binary, shotDir } = support.scriptArgs('web_relay_test.js');

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-relay-'));
  const output = [];
  const relay = new Relay();
  let browser = null;
  let page = null;
  let ana = null;
  try {
    support.installBinary(binary, dir);
    const relayPort = await relay.listen();
    let port;
    let hport;
    ({ ports: [port, hport] } = await support.startServer(dir, (line, http) => [
      `*porta ${line}`, `*hporta ${http}`, '*maxconec 6', '*maxhconec 20', '*sala1 a0 Sala 1',
      // The page is reached through the relay's port.
      `*origem http://127.0.0.1:${relayPort}`,
      'bia Bia - troque123 ', '',
    ].join('\n'), output, { timeout: kWait }));
    relay.target = hport;

    ana = new TelnetUser(port, kWait);
    await ana.enter('ana');
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    page = await context.newPage();
    page.setDefaultTimeout(kWait);
    await page.addInitScript(recordAnnouncements);
    await page.goto(`http://127.0.0.1:${relayPort}/web`);
    await until('the greeting', async () => (await page.locator('#mensagens').innerText()).includes('Respeite as normas'));
    await axeBothThemes(page, '390x844, the login');

    // The nickname in its field, the password in the masked one.
    await sleep(kTypingGap);
    await page.fill('#entrada', 'Bia');
    await page.fill('#senha', 'troque123');
    await page.press('#senha', 'Enter');
    await ana.wait('.Bia  Entra na convers');
    await until('the entry', async () => (await page.locator('#estado').innerText()) === 'Conectado como Bia, sala 0');
    check(await page.inputValue('#senha') === '' && await page.locator('#senha').isHidden(), 'the password field emptied and gone');
    let tree = await axTree(page);
    check(!tree.some((n) => `${n.name} ${n.description}`.includes('troque123')), 'the password in the tree');

    await until('the room list', async () => (await page.locator('#sala option').count()) >= 2);
    await sleep(2 * kTypingGap);
    await page.selectOption('#sala', '1');
    await page.click('#mudar-sala');
    await until('room 1', async () => (await page.locator('#estado').innerText()) === 'Conectado como Bia, sala 1');
    await sleep(2 * kTypingGap);

    // The network goes; the server keeps Bia's old connection. Her
    // registered nickname, entered with its password, takes the seat back at
    // once, and the page returns to room 1 saying so once.
    let from = await page.evaluate(() => window.announced.length);
    check(relay.cut() === 1, 'one WebSocket connection cut');
    await ana.wait('Usu\xe1rio caiu: Bia');
    await until('back in room 1', async () => (await page.locator('#estado').innerText()) === 'De volta \u00e0 sala 1');
    await until('the rooms query answered', () => page.evaluate(() => document.querySelector('#sala').value === '1'));
    let said = (await page.evaluate((f) => window.announced.slice(f), from)).map((a) => a.text);
    check(JSON.stringify(said) === JSON.stringify(['Reconectando\u2026', 'De volta \u00e0 sala 1']),
      `a reconnection is announced once: ${JSON.stringify(said)}`);
    let log = await page.locator('#mensagens').innerText();
    check(log.split('Conex\u00e3o perdida').length === 2, 'one "Conexão perdida" line');
    tree = await axTree(page);
    check(tree.some((n) => n.role === 'textbox' && n.name === 'Mensagem para a sala 1'), 'the label in room 1');
    await page.setViewportSize({ width: 1280, height: 800 });
    await axeBothThemes(page, '1280x800, back');
    await page.screenshot({ path: path.join(shotDir, 'web_relay_back.png') });
    await sleep(kTypingGap);
    await page.fill('#entrada', 'de volta');
    await page.press('#entrada', 'Enter');
    await until('the echo in room 1', async () => (await page.locator('#mensagens').innerText()).includes('Bia. de volta'));
    await context.close();
    await ana.wait('.Bia  Sai');

    // An unregistered nickname held by the lost connection is refused: the
    // page says so, asks for a nickname, and retries until the old
    // connection goes.
    await sleep(kEntryGap);
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 } });
    page = await phone.newPage();
    page.setDefaultTimeout(kWait);
    await page.addInitScript(recordAnnouncements);
    await page.goto(`http://127.0.0.1:${relayPort}/web`);
    await until('the greeting', async () => (await page.locator('#mensagens').innerText()).includes('Respeite as normas'));
    await sleep(kTypingGap);
    await page.fill('#entrada', 'Caio');
    await page.press('#entrada', 'Enter');
    await ana.wait('.Caio  Entra na convers');
    await until('the entry', async () => (await page.locator('#estado').innerText()) === 'Conectado como Caio, sala 0');
    await sleep(2 * kTypingGap);
    from = await page.evaluate(() => window.announced.length);
    // What the page showed before this outage (an earlier refusal at the
    // door, when the address was still held, included) is not counted.
    const shownBefore = (await page.locator('#mensagens').innerText()).length;
    check(relay.cut() === 1, 'one WebSocket connection cut');
    await until('the refusal', async () =>
      (await page.locator('#mensagens').innerText()).includes('Apelido j\u00e1 est\u00e1 sendo usado'));
    let heard = await page.evaluate((f) => window.announced.slice(f), from);
    check(heard.some((a) => a.region === 'alertas' && a.text.includes('Apelido j\u00e1 est\u00e1 sendo usado') &&
      a.text.includes('Nova tentativa')), `the refusal said aloud: ${JSON.stringify(heard)}`);
    tree = await axTree(page);
    const box = tree.find((n) => n.role === 'textbox' && n.name === 'Seu apelido');
    check(box && box.invalid === 'true', `the input asks for a nickname again: ${JSON.stringify(box)}`);
    await axeBothThemes(page, '390x844, refused');
    await page.screenshot({ path: path.join(shotDir, 'web_relay_refused.png') });
    relay.release();
    await ana.wait('.Caio  Sai');
    await until('back in room 0', async () => (await page.locator('#estado').innerText()) === 'De volta \u00e0 sala 0');
    log = (await page.locator('#mensagens').innerText()).slice(shownBefore);
    check(log.split('Conex\u00e3o perdida').length === 2, `one "Conexão perdida" line: ${log.slice(-600)}`);
    check(log.split('Apelido j\u00e1 est\u00e1 sendo usado').length === 2, 'the refusal shown once');
    said = (await page.evaluate((f) => window.announced.slice(f), from)).map((a) => a.text);
    check(said.length === 3 && said[0] === 'Reconectando\u2026' && said[2] === 'De volta \u00e0 sala 0',
      `the return announced once: ${JSON.stringify(said)}`);
    await page.setViewportSize({ width: 1280, height: 800 });
    await axeBothThemes(page, '1280x800, back after the refusal');
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { dir, output, telnet: ana, tail: 600 });
    if (page) {
      console.error(`web log tail: ${JSON.stringify((await page.locator('#mensagens').innerText().catch(() => '')).slice(-800))}`);
      console.error(`announced: ${JSON.stringify(await page.evaluate(() => window.announced).catch(() => []))}`);
      await page.screenshot({ path: path.join(shotDir, 'web_relay_failure.png') }).catch(() => {});
    }
    console.log('0 passed, 1 failed');
    return 1;
  } finally {
    await support.stopAll();
    relay.close();
    if (ana) ana.end();
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status));
