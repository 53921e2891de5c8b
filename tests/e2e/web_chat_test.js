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

const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require('./support');

const { sleep, frameText, TelnetUser, launchBrowser, printFailure } = support;

const kTypingGap = 3500;
// More than the anti-flood's 10-second window between entries, counted in whole seconds.
const kEntryGap = 12000;
const kWait = 30000;

const binary = process.argv[2];
const shotDir = process.argv[3] || path.join(__dirname, '..', '..', 'build');
if (!binary) {
  console.error('usage: node web_chat_test.js /path/to/tarvo [screenshot-dir]');
  process.exit(2);
}

const until = (what, test, timeout = kWait) => support.until(what, test, timeout);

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
    support.installBinary(binary, dir);
    let port;
    let hport;
    ({ child: server, ports: [port, hport] } = await support.startServer(dir, (line, http) => [
      `*porta ${line}`, `*hporta ${http}`, '*maxconec 6', '*maxhconec 20',
      '*servidor Bate-papo de teste', '*sala1 a0 Sala Um', '',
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

    // A third entry from one address within 10 seconds of the second is a
    // flood ban: every client here comes from 127.0.0.1.
    await sleep(Math.max(kTypingGap, kEntryGap - (Date.now() - caioEntered)));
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
    await server.ended;
    await waitWeb('Conexão perdida', before);
    ana.end();
    ana = null;
    // Back on the same ports, which the page reconnects to.
    server = await support.runServer(dir, serverOutput, kWait);
    if (!server) throw new Error('a port was taken while the server was away');
    await waitWeb('Reconectado ao bate-papo', before);
    await waitWeb('.Bia  Entra na conversa', before);
    await sleep(2 * kTypingGap);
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
    console.log(`screenshots: ${shotDir}/web_chat_390x844.png ${shotDir}/web_chat_1280x800.png`);
    console.log('1 passed, 0 failed');
    return 0;
  } catch (e) {
    printFailure(e, { telnet: ana, tail: 600 });
    if (page) console.error(`web log tail: ${JSON.stringify((await webLog().catch(() => '')).slice(-800))}`);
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
