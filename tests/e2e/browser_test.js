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
// two minutes of real time.
'use strict';

const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const kTypingGap = 3500;
const kWait = 30000;

const binary = process.argv[2];
const shotDir = process.argv[3] || path.join(__dirname, '..', '..', 'build');
if (!binary) {
  console.error('usage: node browser_test.js /path/to/tarvo [screenshot-dir]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Two distinct free loopback ports (both held until both are picked).
// Nothing keeps them free afterwards: startServer picks new ones when one
// was taken.
async function freePorts() {
  const listen = () => new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
  const servers = [await listen(), await listen()];
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  return ports;
}

function readLog(dir) {
  const log = path.join(dir, 'tarvo-Win-debug.log');
  return fs.existsSync(log) ? fs.readFileSync(log, 'latin1') : '';
}

// Starts the server in `dir` with tarvo.conf = conf(port, hport) on two fresh
// ports and waits for its start-up log; when another program took a port in
// the meantime (a bind error), starts it again on new ports. Answers the
// running child and its ports; the child's output is kept in `output`.
async function startServer(dir, conf, output) {
  for (let attempt = 0; attempt < 20; ++attempt) {
    const [port, hport] = await freePorts();
    fs.writeFileSync(path.join(dir, 'tarvo.conf'), Buffer.from(conf(port, hport), 'latin1'));
    fs.rmSync(path.join(dir, 'tarvo-Win-debug.log'), { force: true });
    const child = spawn('./tarvo', ['-papo'], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    child.ended = new Promise((resolve) => child.on('exit', () => resolve(true)));
    let exited = false;
    child.ended.then(() => { exited = true; });
    for (const stream of [child.stdout, child.stderr]) stream.on('data', (d) => output.push(d.toString('latin1')));
    const deadline = Date.now() + 60000;
    for (;;) {
      const log = readLog(dir);
      if (log.includes('sucesso')) return { child, port, hport };
      if (exited) {
        if (readLog(dir).includes('Address already in use')) break;
        throw new Error('the server did not start');
      }
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        await child.ended;
        throw new Error('the server did not start in time');
      }
      await sleep(100);
    }
  }
  throw new Error('the server met a taken port at every try');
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

// A Telnet user over a plain socket; the server speaks ISO-8859-1.
class TelnetUser {
  constructor(port) {
    this.text = '';
    this.transcript = '';
    this.closed = false;
    this.sock = net.connect({ host: '127.0.0.1', port });
    this.sock.on('data', (d) => {
      this.text += d.toString('latin1');
      this.transcript += d.toString('latin1');
    });
    this.sock.on('close', () => { this.closed = true; });
    this.sock.on('error', () => { this.closed = true; });
  }
  type(line) {
    this.transcript += `\n[sent] ${line}\n`;
    this.sock.write(Buffer.from(line + '\r\n', 'latin1'));
  }
  wait(needle, from = 0) {
    return until(`Telnet text ${JSON.stringify(needle)}`, () => this.text.indexOf(needle, from) >= 0);
  }
  end() { this.sock.destroy(); }
}

async function frameText(frame) {
  return frame.evaluate(() => (document.body ? document.body.innerText : ''));
}

async function waitFrameText(frame, needle) {
  return until(`${frame.name()} frame text ${JSON.stringify(needle)}`,
    async () => (await frameText(frame)).includes(needle));
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-browser-'));
  let server = null;
  let browser = null;
  let ana = null;
  let popup = null;
  const serverOutput = [];
  try {
    fs.copyFileSync(binary, path.join(dir, 'tarvo'));
    fs.chmodSync(path.join(dir, 'tarvo'), 0o755);
    let port;
    let hport;
    ({ child: server, port, hport } = await startServer(dir, (line, http) => [
      `*porta ${line}`,
      `*hporta ${http}`,
      '*maxconec 5',
      '*maxhconec 20',
      '*servidor Bate-papo de teste',
      '*sala1 a0 Sala Um',
      '',
    ].join('\n'), serverOutput));

    // The Telnet user enters first.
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
    console.error(`FAIL: ${e.message}`);
    console.error(`--- the server's log:\n${readLog(dir)}\n--- end of the log`);
    if (serverOutput.length) console.error(`--- the server's output:\n${serverOutput.join('')}\n--- end of the output`);
    if (ana) console.error(`--- the Telnet user's transcript:\n${ana.transcript}\n--- end of the transcript`);
    for (const name of ['chat', 'mens']) {
      const frame = popup && popup.frame({ name });
      if (frame) console.error(`--- ${name} frame:\n${await frameText(frame).catch(() => '')}\n--- end of the frame`);
    }
    console.log('0 passed, 1 failed');
    return 1;
  } finally {
    // The server first: nothing below may leave it running.
    if (server) {
      server.kill('SIGKILL');
      await server.ended;
    }
    if (ana) ana.end();
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((status) => process.exit(status));
