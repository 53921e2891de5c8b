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

const { chromium } = require('playwright-core');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const kTypingGap = 3500;
const kWait = 15000;
const binary = process.argv[2];
if (!binary) {
  console.error('usage: node browser_tls_test.js /path/to/tarvo');
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function until(what, test, timeout = kWait) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const got = await test();
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

class TelnetUser {
  constructor(port) {
    this.text = '';
    this.sock = net.connect({ host: '127.0.0.1', port });
    this.sock.on('data', (d) => { this.text += d.toString('latin1'); });
    this.sock.on('error', () => {});
  }
  type(line) { this.sock.write(Buffer.from(line + '\r\n', 'latin1')); }
  wait(needle, from = 0) {
    return until(`Telnet text ${JSON.stringify(needle)}`, () => this.text.indexOf(needle, from) >= 0);
  }
  end() { this.sock.destroy(); }
}

const frameText = (frame) => frame.evaluate(() => (document.body ? document.body.innerText : ''));
const waitFrameText = (frame, needle) =>
  until(`${frame.name()} frame text ${JSON.stringify(needle)}`, async () => (await frameText(frame)).includes(needle));

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-browser-tls-'));
  let server = null;
  let browser = null;
  let ana = null;
  try {
    const port = await freePort();
    const hport = await freePort();
    const sport = await freePort();
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '2',
      '-subj', '/CN=localhost', '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')],
    { stdio: 'ignore' });
    fs.copyFileSync(binary, path.join(dir, 'tarvo'));
    fs.chmodSync(path.join(dir, 'tarvo'), 0o755);
    fs.writeFileSync(path.join(dir, 'tarvo.conf'), Buffer.from([
      `*porta ${port}`, `*hporta ${hport}`, `*htlsporta ${sport}`,
      '*certificado cert.pem', '*chave key.pem', '*hsts',
      '*maxconec 5', '*maxhconec 20', '*servidor Bate-papo seguro', '',
    ].join('\n'), 'latin1'));
    server = spawn('./tarvo', ['-papo'], { cwd: dir, stdio: 'ignore' });
    await until('the server to start', () => {
      const log = path.join(dir, 'tarvo-Win-debug.log');
      return fs.existsSync(log) && fs.readFileSync(log, 'latin1').includes('sucesso');
    });

    ana = new TelnetUser(port);
    await ana.wait('+OK Para telnet pressione ENTER');
    ana.type('');
    await ana.wait('Respeite as normas');
    ana.type('ana');
    await ana.wait('.ana  Entra na convers');

    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-background-networking'],
    });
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
    console.error(`FAIL: ${e.message}`);
    if (ana) console.error(`telnet transcript tail: ${JSON.stringify(ana.text.slice(-600))}`);
    console.log('0 passed, 1 failed');
    return 1;
  } finally {
    if (ana) ana.end();
    if (browser) await browser.close();
    if (server) server.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status));
