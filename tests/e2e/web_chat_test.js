#!/usr/bin/env node
// The WebSocket page "/web" in a real browser: headless Chromium at phone
// and desktop sizes logs in, talks with a Telnet user and a frames-chat user
// both ways with accents, sends a private message by choosing a name, changes
// room, and reconnects by itself after the server goes away and comes back.
// axe-core checks the page at both sizes.
//
// Usage: node web_chat_test.js /path/to/tarvo [screenshot-dir]
//
// Every user comes from 127.0.0.1 and shares its anti-flood score (one point
// per second falls, each typed line adds about three), so lines are typed at
// least 3.5 seconds apart; waits for text are generous because the machine
// may be loaded.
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
  console.error('usage: node web_chat_test.js /path/to/tarvo [screenshot-dir]');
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

async function frameText(frame) {
  return frame.evaluate(() => (document.body ? document.body.innerText : ''));
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-web-'));
  let server = null;
  let browser = null;
  let ana = null;
  let page = null;
  const cspErrors = [];
  const start = () => {
    const log = path.join(dir, 'tarvo-Win-debug.log');
    fs.rmSync(log, { force: true });
    server = spawn('./tarvo', ['-papo'], { cwd: dir, stdio: 'ignore' });
    return until('the server to start', () => fs.existsSync(log) && fs.readFileSync(log, 'latin1').includes('sucesso'));
  };
  const webLog = () => page.locator('#mensagens').innerText();
  const webPvt = () => page.locator('#particulares').innerText();
  const waitWeb = (needle, from = 0, where = webLog) =>
    until(`web page text ${JSON.stringify(needle)}`, async () => (await where()).indexOf(needle, from) >= 0);
  const type = async (text) => {
    await page.fill('#entrada', text);
    await page.press('#entrada', 'Enter');
  };
  const axe = async (label) => {
    await page.evaluate(fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    if (bad.length) {
      throw new Error(`axe at ${label}: ${bad.map((v) => `${v.id} (${v.nodes.map((n) => n.target).join(' ')})`).join('; ')}`);
    }
    console.log(`axe at ${label}: ${result.violations.length} minor violations, none serious or critical`);
  };
  try {
    const port = await freePort();
    const hport = await freePort();
    fs.copyFileSync(binary, path.join(dir, 'tarvo'));
    fs.chmodSync(path.join(dir, 'tarvo'), 0o755);
    fs.writeFileSync(path.join(dir, 'tarvo.conf'), Buffer.from([
      `*porta ${port}`, `*hporta ${hport}`, '*maxconec 6', '*maxhconec 20',
      '*servidor Bate-papo de teste', '*sala1 a0 Sala Um', '',
    ].join('\n'), 'latin1'));
    await start();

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

    // The home page links the new page.
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    page = await context.newPage();
    page.on('console', (m) => { if (/Content.Security.Policy/i.test(m.text())) cspErrors.push(m.text()); });
    await page.goto(`http://127.0.0.1:${hport}/`);
    await page.getByText('Bate-papo para celular e leitores de tela').click();
    await page.waitForURL(`http://127.0.0.1:${hport}/web`);
    if ((await page.getAttribute('html', 'lang')) !== 'pt-BR') throw new Error('page language');
    await waitWeb('Respeite as normas');
    await axe('390x844, before login');

    await sleep(kTypingGap);
    await type('Bia');
    await waitWeb('.Bia  Entra na conversa');
    await ana.wait('.Bia  Entra na convers');
    await until('the people list', async () => (await page.locator('#pessoas').innerText()).includes('ana'));

    // Both ways, with accents.
    await sleep(kTypingGap);
    let mark = ana.text.length;
    await type('olá ana, ação');
    await ana.wait(' Bia. ol\xe1 ana, a\xe7\xe3o', mark);
    await until('the frames chat to show Bia', async () => (await frameText(chat)).includes('Bia. olá ana, ação'));
    await sleep(kTypingGap);
    ana.type('oi Bia, est\xe1 \xf3timo');
    await waitWeb('ana. oi Bia, está ótimo');
    await sleep(kTypingGap);
    await form.fill('input[name=msg]', 'saudações do Caio');
    await form.press('input[name=msg]', 'Enter');
    await waitWeb('Caio. saudações do Caio');
    await form.waitForSelector('input[name=msg]', { timeout: kWait });

    // A private message by choosing a name.
    await sleep(kTypingGap);
    await page.getByRole('button', { name: 'Mensagem particular para ana' }).click();
    if ((await page.locator('#rotulo-entrada').innerText()) !== 'Mensagem particular para ana') throw new Error('private label');
    mark = ana.text.length;
    await type('segredo só seu');
    await ana.wait(' Bia(pvt). segredo s\xf3 seu', mark);
    await sleep(kTypingGap);
    ana.type('/Bia recebido, obrigada');
    await waitWeb('ana(pvt). recebido, obrigada', 0, webPvt);
    await axe('390x844, in the chat');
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
    await axe('1280x800');
    await page.screenshot({ path: path.join(shotDir, 'web_chat_1280x800.png') });

    // The server goes away and comes back: the page says so and logs in again.
    const before = (await webLog()).length;
    server.kill('SIGTERM');
    await new Promise((r) => server.once('exit', r));
    await waitWeb('Conexão perdida', before);
    ana.end();
    ana = null;
    await start();
    await waitWeb('Reconectado ao bate-papo', before);
    await waitWeb('.Bia  Entra na conversa', before);
    await sleep(2 * kTypingGap);
    const back = new TelnetUser(port);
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
    console.log(`screenshots: ${shotDir}/web_chat_390x844.png ${shotDir}/web_chat_1280x800.png`);
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    console.error(`FAIL: ${e.message}`);
    if (ana) console.error(`telnet transcript tail: ${JSON.stringify(ana.text.slice(-600))}`);
    if (page) console.error(`web log tail: ${JSON.stringify((await webLog().catch(() => '')).slice(-800))}`);
    if (page) await page.screenshot({ path: path.join(shotDir, 'web_chat_failure.png') }).catch(() => {});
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
