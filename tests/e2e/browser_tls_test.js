#!/usr/bin/env node
// The browser chat over HTTPS in headless Chromium: a self-signed pair is
// made here (errors ignored by this test's browser context only), the home
// page links to https://, the frameset's form logs in and talks with a plain
// Telnet user, and the stream receives the Telnet user's line.
//
// Usage: node browser_tls_test.js /path/to/tarvo
//
// Both users come from 127.0.0.1 and share its anti-flood score, so typed
// lines are 3.5 seconds apart in real time.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, frameText, TelnetUser, launchBrowser, printFailure } = support;

const kTypingGap = 3500;
const kWait = 15000;
const { binary } = support.scriptArgs('browser_tls_test.js');
const until = (what, test, timeout = kWait) => support.until(what, test, timeout);
const waitFrameText = (frame, needle) => support.waitFrameText(frame, needle, kWait);

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-browser-tls-'));
  let browser = null;
  let ana = null;
  const serverOutput = [];
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '2',
      '-subj', '/CN=localhost', '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')],
    { stdio: 'ignore' });
    support.installBinary(binary, dir);
    let port;
    let sport;
    ({ ports: [port, , sport] } = await support.startServer(dir, (line, http, https) => [
      `*porta ${line}`, `*hporta ${http}`, `*htlsporta ${https}`,
      '*certificado cert.pem', '*chave key.pem', '*hsts',
      '*maxconec 5', '*maxhconec 20', '*servidor Bate-papo seguro', '',
    ].join('\n'), serverOutput, { ports: 3, timeout: kWait }));

    ana = new TelnetUser(port, kWait);
    await ana.enter('ana');

    browser = await launchBrowser();
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const home = await page.goto(`https://127.0.0.1:${sport}/`);
    const hsts = (await home.allHeaders())['strict-transport-security'];
    if (hsts !== 'max-age=31536000') throw new Error(`HSTS header: ${hsts}`);
    const html = await page.content();
    if (!html.includes(`https://127.0.0.1:${sport}/mens.html`)) throw new Error('home page link is not https');
    if (!(await frameText(page.mainFrame())).includes('Bate-papo seguro')) throw new Error('home page heading');

    // The frameset directly (the home page opens it in a pop-up).
    // The stream frame never finishes loading: wait only for the navigation.
    await page.goto(`https://127.0.0.1:${sport}/chat.html`, { waitUntil: "commit" });
    const chat = await until('the chat frame', () => page.frame({ name: 'chat' }));
    const form = await until('the form frame', () => page.frame({ name: 'mens' }));
    if (!chat.url().startsWith(`https://127.0.0.1:${sport}/chat`)) throw new Error(`stream URL ${chat.url()}`);
    await waitFrameText(chat, 'Ao todo:');

    await form.waitForSelector('input[name=nome]', { timeout: kWait });
    await sleep(kTypingGap);
    await form.fill('input[name=nome]', 'Bia');
    await form.click('input[name=msg2]');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });
    if (!form.url().startsWith('https://')) throw new Error(`form posted to ${form.url()}`);
    await ana.wait('.Bia  Entra na convers');

    await sleep(kTypingGap);
    const mark = ana.text.length;
    await form.fill('input[name=msg]', 'ola ana, por https');
    await form.press('input[name=msg]', 'Enter');
    await ana.wait(' Bia. ola ana, por https', mark);
    await waitFrameText(chat, 'Bia. ola ana, por https');
    await sleep(kTypingGap);
    ana.type('oi Bia, recebido em claro');
    await waitFrameText(chat, 'ana. oi Bia, recebido em claro');
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { telnet: ana, tail: 600 });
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
