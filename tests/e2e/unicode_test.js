#!/usr/bin/env node
// Emoji between the browser chats in a real browser: a line with an emoji, a
// flag and a family typed on one "/web" page arrives whole in a second /web
// page and in the frames chat's stream (which carries it as character
// references inside its ISO-8859-1 page), and a Latin-1 Telnet user hears
// their Portuguese names; then a line typed in the frames chat's form (the
// browser sends what Latin-1 lacks as references) arrives whole on the /web
// pages. Screenshots of a /web page and the frames chat show the emoji in
// Debian's colour emoji font.
//
// Usage: node unicode_test.js /path/to/tarvo [screenshot-dir]
//
// Two addresses, 127.0.0.1 (the Telnet user and one /web page) and ::1 (the
// frames chat and the other /web page), so that neither makes three entries in
// quick succession; each types one line after a pause for the anti-flood.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, frameText, TelnetUser, launchBrowser, printFailure } = support;

const kTypingGap = 3500;
const kWait = 60000;
const until = (what, test, timeout = kWait) => support.until(what, test, timeout);
const check = (ok, what) => { if (!ok) throw new Error(what); };

const { binary, shotDir } = support.scriptArgs('unicode_test.js');

const kGrin = '\u{1F600}';
const kFlag = '\u{1F1E7}\u{1F1F7}';
const kFamily = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';

// The /web page at `url`, logged in as `nick`; answers the page and a reader
// of its conversation's lines: the sender (its <bdi>) and the text (its
// direction-neutral span), as the page shows them.
async function webUser(browser, url, nick) {
  const page = await browser.newPage();
  page.setDefaultTimeout(kWait);
  await page.goto(url);
  await until(`${nick}'s greeting`, async () => (await page.locator('#mensagens').innerText()).includes('Respeite as normas'));
  await page.fill('#entrada', nick);
  await page.press('#entrada', 'Enter');
  await until(`${nick} in the chat`, async () => (await page.locator('#estado').innerText()) === `Conectado como ${nick}, sala 0`);
  const lines = () => page.$$eval('#mensagens li', (items) => items.map((li) => ({
    who: li.querySelector('bdi.quem') ? li.querySelector('bdi.quem').textContent : null,
    text: li.querySelector('span[dir=auto]') ? li.querySelector('span[dir=auto]').textContent : null,
  })));
  const waitLine = (who, text) => until(`${nick}'s page: ${who}. ${text}`,
    async () => (await lines()).some((l) => l.who === who && l.text === text));
  return { page, waitLine };
}

async function screenshot(page, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  const file = path.join(shotDir, name);
  // The frames chat's stream never finishes loading, and the page's own
  // screenshot waits for it: the browser takes it instead.
  const cdp = await page.context().newCDPSession(page);
  const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
  await cdp.detach();
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
  console.log(`screenshot: ${file}`);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-unicode-'));
  const output = [];
  let browser = null;
  let ana = null;
  let frames = null;
  try {
    support.installBinary(binary, dir);
    let port;
    let hport;
    ({ ports: [port, hport] } = await support.startServer(dir, (line, http) => [
      `*porta ${line}`, `*hporta ${http}`, '*maxconec 5', '*maxhconec 20',
      // ::1 has no reverse name here.
      '*semdns', '',
    ].join('\n'), output, { timeout: kWait }));

    ana = new TelnetUser(port, kWait);
    await ana.enter('ana');
    browser = await launchBrowser();

    // The frames chat, from ::1.
    frames = await browser.newPage();
    await frames.goto(`http://[::1]:${hport}/chat.html`, { waitUntil: 'commit' });
    const chat = await until('the chat frame', () => frames.frame({ name: 'chat' }));
    const form = await until('the form frame', () => frames.frame({ name: 'mens' }));
    await until('the stream greeting', async () => (await frameText(chat)).includes('Ao todo:'));
    await form.waitForSelector('input[name=nome]', { timeout: kWait });
    await form.fill('input[name=nome]', 'Caio');
    await form.click('input[name=msg2]');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    await ana.wait('.Caio  Entra na convers');

    const bia = await webUser(browser, `http://127.0.0.1:${hport}/web`, 'Bia');
    const davi = await webUser(browser, `http://[::1]:${hport}/web`, 'Davi');
    await ana.wait('.Davi  Entra na convers');

    // From a /web page to the other, the frames chat and Telnet.
    const typed = `bom dia ${kGrin} ${kFlag} ${kFamily} até já`;
    await sleep(kTypingGap);
    let mark = ana.text.length;
    await bia.page.fill('#entrada', typed);
    await bia.page.press('#entrada', 'Enter');
    await davi.waitLine('Bia', typed);
    await bia.waitLine('Bia', typed);
    await until('the frames chat line', async () => (await frameText(chat)).includes(`Bia. ${typed}`));
    await ana.wait(' Bia. bom dia :rosto risonho: :bandeira: Brasil: :família: homem, mulher e menina: até já', mark);

    // From the frames chat's form to the /web pages.
    const answer = `oi ${kGrin} daqui ${kFlag}`;
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    await sleep(kTypingGap);
    mark = ana.text.length;
    await form.fill('input[name=msg]', answer);
    await form.click('input[name=msg2]');
    await bia.waitLine('Caio', answer);
    await davi.waitLine('Caio', answer);
    await until('the frames chat echo', async () => (await frameText(chat)).includes(`Caio. ${answer}`));
    await ana.wait(' Caio. oi :rosto risonho: daqui :bandeira: Brasil:', mark);

    // Nothing on the way was cut or doubled: the typed lines once each.
    const lines = await davi.page.$$eval('#mensagens li span[dir=auto]', (s) => s.map((e) => e.textContent));
    check(lines.filter((t) => t === typed).length === 1 && lines.filter((t) => t === answer).length === 1,
      `Davi's lines: ${JSON.stringify(lines)}`);

    await screenshot(davi.page, 'unicode_web.png');
    await screenshot(frames, 'unicode_frames.png');
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { dir, output, telnet: ana });
    for (const name of ['chat', 'mens']) {
      const frame = frames && frames.frame({ name });
      if (frame) console.error(`--- ${name} frame:\n${await frameText(frame).catch(() => '')}\n--- end of the frame`);
    }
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
