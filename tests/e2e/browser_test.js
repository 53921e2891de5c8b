#!/usr/bin/env node
// The browser chat in a real browser: headless Chromium opens the home page,
// follows the link into the frameset, logs in through the form frame and
// talks with a Telnet user (a raw TCP socket) in the same room; then changes
// room, asks for help and sends twenty messages.
//
// Usage: node browser_test.js /path/to/tarvo [screenshot-dir]
//
// Both users come from 127.0.0.1 and share its anti-flood score, which falls
// one point per second of real time while every typed line adds three; lines
// are therefore typed at least 3.5 seconds apart, and the test takes about
// two minutes of real time. At the end a second browser user reaches the
// server over IPv6 ([::1], no reverse name here: "*semdns" lets it in),
// through the frames chat and the /web page.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, frameText, TelnetUser, launchBrowser, printFailure } = support;

const kTypingGap = 3500;
const kWait = 30000;

const { binary, shotDir } = support.scriptArgs('browser_test.js');

const until = (what, test, timeout = kWait) => support.until(what, test, timeout);
const waitFrameText = (frame, needle) => support.waitFrameText(frame, needle, kWait);

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-browser-'));
  let browser = null;
  let ana = null;
  let popup = null;
  const serverOutput = [];
  try {
    support.installBinary(binary, dir);
    let port;
    let hport;
    ({ ports: [port, hport] } = await support.startServer(dir, (line, http) => [
      `*porta ${line}`,
      `*hporta ${http}`,
      '*maxconec 5',
      '*maxhconec 20',
      '*servidor Bate-papo de teste',
      '*sala1 a0 Sala Um',
      '*semdns',
      '',
    ].join('\n'), serverOutput));

    // The Telnet user enters first.
    ana = new TelnetUser(port, kWait);
    await ana.enter('ana');

    browser = await launchBrowser();
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${hport}/`);
    if (!(await frameText(page.mainFrame())).includes('Bate-papo de teste')) throw new Error('home page heading');
    [popup] = await Promise.all([
      page.waitForEvent('popup'),
      page.getByText('Entrar na conversação via navegador').click(),
    ]);
    const chat = await until('the chat frame', () => popup.frame({ name: 'chat' }));
    const form = await until('the form frame', () => popup.frame({ name: 'mens' }));
    // The stream greets the new user two seconds after its hand-off.
    await waitFrameText(chat, 'Ao todo:');

    // Login screen.
    await form.waitForSelector('input[name=nome]', { timeout: kWait });
    await sleep(kTypingGap);
    await form.fill('input[name=nome]', 'Bia');
    await form.click('input[name=msg2]');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    await ana.wait('.Bia  Entra na convers');

    // Both ways in room 0.
    await sleep(kTypingGap);
    let mark = ana.text.length;
    await form.fill('input[name=msg]', 'ola ana, aqui e a Bia');
    await form.press('input[name=msg]', 'Enter');
    await ana.wait(' Bia. ola ana, aqui e a Bia', mark);
    await waitFrameText(chat, 'Bia. ola ana, aqui e a Bia');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    await sleep(kTypingGap);
    ana.type('oi Bia, tudo <bem> por ai?');
    await waitFrameText(chat, 'ana. oi Bia, tudo <bem> por ai?');

    // Rooms screen: into room 1, where ana is not.
    await sleep(kTypingGap);
    await form.click('input[name=salas]');
    await form.waitForSelector('input[name=entrar]', { timeout: kWait });
    await form.selectOption('select[name=sala]', { index: 1 });
    await form.click('input[name=entrar]');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    const names = await form.$$eval('select[name=usr] option', (os) => os.map((o) => o.textContent));
    if (JSON.stringify(names) !== JSON.stringify([' ', '//Bia'])) throw new Error(`room 1 list: ${names}`);
    // And back to room 0. A room change also scores its leave and enter
    // notices against the address, so let the score fall first.
    await sleep(3 * kTypingGap);
    await form.click('input[name=salas]');
    await form.waitForSelector('input[name=entrar]', { timeout: kWait });
    await form.selectOption('select[name=sala]', { index: 0 });
    await form.click('input[name=entrar]');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    await ana.wait('.Bia  Entra na sala');

    // Help lands in the stream.
    await sleep(3 * kTypingGap);
    await form.click('input[name=ajuda]');
    await waitFrameText(chat, 'Tecle sua opção:');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });

    // Twenty messages, each seen by both sides.
    for (let i = 1; i <= 20; ++i) {
      await sleep(kTypingGap);
      const text = `mensagem numero ${i} do navegador`;
      mark = ana.text.length;
      await form.fill('input[name=msg]', text);
      await form.click('input[name=msg2]');
      await ana.wait(` Bia. ${text}`, mark);
      await waitFrameText(chat, `Bia. ${text}`);
      await form.waitForSelector('input[name=msg]', { timeout: kWait });
    }
    await sleep(kTypingGap);
    ana.type('ultima resposta do telnet');
    await waitFrameText(chat, 'ana. ultima resposta do telnet');

    // Over IPv6: the frames chat (its links carry the bracketed address) and
    // the /web page. ::1 is an address of its own, with its own score.
    const page6 = await browser.newPage();
    await page6.goto(`http://[::1]:${hport}/chat.html`, { waitUntil: 'commit' });
    const chat6 = await until('the IPv6 chat frame', () => page6.frame({ name: 'chat' }));
    const form6 = await until('the IPv6 form frame', () => page6.frame({ name: 'mens' }));
    if (!chat6.url().startsWith(`http://[::1]:${hport}/chat`)) throw new Error(`IPv6 stream URL ${chat6.url()}`);
    await waitFrameText(chat6, 'Ao todo:');
    await form6.waitForSelector('input[name=nome]', { timeout: kWait });
    await form6.fill('input[name=nome]', 'Seis');
    await form6.click('input[name=msg2]');
    await form6.waitForSelector('input[name=msg]', { timeout: kWait });
    await ana.wait('.Seis  Entra na convers');
    await sleep(kTypingGap);
    mark = ana.text.length;
    await form6.fill('input[name=msg]', 'ola pelo IPv6');
    await form6.press('input[name=msg]', 'Enter');
    await ana.wait(' Seis. ola pelo IPv6', mark);
    const web6 = await browser.newPage();
    await web6.goto(`http://[::1]:${hport}/web`);
    await until('the IPv6 /web greeting', async () => (await web6.locator('#mensagens').innerText()).includes('Respeite as normas'));
    await web6.fill('#entrada', 'Webseis');
    await web6.press('#entrada', 'Enter');
    await ana.wait('.Webseis  Entra na convers');

    fs.mkdirSync(shotDir, { recursive: true });
    const shot = path.join(shotDir, 'browser_test.png');
    // The stream frame never finishes loading, so the page's own screenshot
    // (which waits for fonts) would wait forever; the browser takes it.
    const cdp = await popup.context().newCDPSession(popup);
    const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(shot, Buffer.from(data, 'base64'));
    console.log(`screenshot: ${shot}`);
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { dir, output: serverOutput, telnet: ana });
    for (const name of ['chat', 'mens']) {
      const frame = popup && popup.frame({ name });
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
