// Helpers shared by the browser end-to-end scripts: the real binary started
// in a scratch folder, a Telnet user over a plain socket, polling waits and
// the headless Chromium they all drive. Each script keeps its own constants
// and passes its own wait to the helpers that poll.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every server a script started and has not yet seen exit. However the script
// ends (its own exit, a library calling process.exit, an uncaught error, a
// signal) they are killed with their whole process group, so no failed run
// leaves a server listening. `setpriv --pdeathsig` also covers a script that
// is killed outright (a ctest timeout sends SIGKILL, which no handler sees).
const running = new Set();

// Kills them all at once; answers a promise of their ends (for the
// scripts' own clean-up, which then removes their folders).
function stopAll() {
  const ends = [];
  for (const child of running) {
    for (const target of [-child.pid, child.pid]) {
      try { process.kill(target, 'SIGKILL'); } catch (e) { /* already gone */ }
    }
    ends.push(child.ended);
  }
  return Promise.all(ends);
}

process.on('exit', stopAll);
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => {
    console.error(`stopped by ${signal}`);
    stopAll();
    process.exit(128 + number);
  });
}
for (const event of ['uncaughtException', 'unhandledRejection']) {
  process.on(event, (e) => {
    console.error(`FAIL: ${event}: ${e && e.stack ? e.stack : e}`);
    console.log('0 passed, 1 failed');
    stopAll();
    process.exit(1);
  });
}

const kSetpriv = ['/usr/bin/setpriv', '/bin/setpriv'].find((p) => fs.existsSync(p));

// Starts `command` in `dir` in its own process group, tracked by `running`.
function spawnTracked(command, args, dir) {
  const [file, argv] = kSetpriv ? [kSetpriv, ['--pdeathsig', 'KILL', command, ...args]] : [command, args];
  const child = spawn(file, argv, { cwd: dir, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  child.ended = new Promise((resolve) => child.on('exit', () => {
    running.delete(child);
    resolve(true);
  }));
  return child;
}

// Polls `test` every 100 ms until it answers something true, for at most `timeout` ms.
async function until(what, test, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const got = await test();
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// `count` distinct free loopback ports (all held until all are picked).
// Nothing keeps them free afterwards: startServer picks new ones when one
// was taken.
async function freePorts(count) {
  const listen = () => new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
  const servers = [];
  for (let i = 0; i < count; ++i) servers.push(await listen());
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  return ports;
}

const logPath = (dir) => path.join(dir, 'tarvo-Win-debug.log');

function readLog(dir) {
  const log = logPath(dir);
  return fs.existsSync(log) ? fs.readFileSync(log, 'latin1') : '';
}

// A copy of the binary under test, so its log and configuration stay in `dir`.
function installBinary(binary, dir) {
  fs.copyFileSync(binary, path.join(dir, 'tarvo'));
  fs.chmodSync(path.join(dir, 'tarvo'), 0o755);
}

// Runs the server in `dir` with the tarvo.conf already there and waits for
// its start-up log. Answers the running child (its `ended` resolves on exit),
// or null when it stopped on a taken port; its output goes into `output`.
async function runServer(dir, output, timeout) {
  fs.rmSync(logPath(dir), { force: true });
  const child = spawnTracked('./tarvo', ['-papo'], dir);
  let exited = false;
  child.ended.then(() => { exited = true; });
  for (const stream of [child.stdout, child.stderr]) stream.on('data', (d) => output.push(d.toString('latin1')));
  const deadline = Date.now() + timeout;
  for (;;) {
    if (readLog(dir).includes('sucesso')) return child;
    if (exited) {
      if (readLog(dir).includes('Address already in use')) return null;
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

// Starts the server in `dir` with tarvo.conf = conf(...ports) on `ports`
// fresh ports; when another program took a port in the meantime (a bind
// error), starts it again on new ones. Answers the running child and its ports.
async function startServer(dir, conf, output, { ports: count = 2, timeout = 60000 } = {}) {
  for (let attempt = 0; attempt < 20; ++attempt) {
    const ports = await freePorts(count);
    fs.writeFileSync(path.join(dir, 'tarvo.conf'), Buffer.from(conf(...ports), 'latin1'));
    const child = await runServer(dir, output, timeout);
    if (child) return { child, ports };
  }
  throw new Error('the server met a taken port at every try');
}

// A Telnet user over a plain socket; the server speaks ISO-8859-1. `text` is
// what arrived, `transcript` also shows what was typed.
class TelnetUser {
  constructor(port, timeout) {
    this.timeout = timeout;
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
    return until(`Telnet text ${JSON.stringify(needle)}`, () => this.text.indexOf(needle, from) >= 0, this.timeout);
  }
  // Through the greeting and the name prompt into the chat as `name`.
  async enter(name) {
    await this.wait('+OK Para telnet pressione ENTER');
    this.type('');
    await this.wait('Respeite as normas');
    this.type(name);
    await this.wait(`.${name}  Entra na convers`);
  }
  end() { this.sock.destroy(); }
}

// A TCP relay to the server's HTTP port (`target`), standing for the
// phone's network. cut() drops the browser's side of the WebSocket
// connections and keeps their server side open (what the server then sends
// goes nowhere), as a phone that loses its network leaves its connection
// behind; release() closes those. hold() keeps new connections waiting,
// unanswered, as a network still down does, until letIn().
class Relay {
  constructor() { this.pairs = new Set(); this.target = 0; this.holding = false; this.waiting = []; }
  listen() {
    this.server = net.createServer((client) => {
      client.on('error', () => {});
      if (!this.holding) { this.join(client); return; }
      client.pause();
      this.waiting.push(client);
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }
  join(client) {
    const pair = { client, upstream: net.connect(this.target, '127.0.0.1'), ws: null, cut: false };
    this.pairs.add(pair);
    client.on('data', (d) => {
      if (pair.ws === null) pair.ws = d.toString('latin1').startsWith('GET /ws');
      if (!pair.cut) pair.upstream.write(d);
    });
    pair.upstream.on('data', (d) => { if (!pair.cut) client.write(d); });
    client.on('close', () => { if (!pair.cut) pair.upstream.destroy(); });
    pair.upstream.on('close', () => { client.destroy(); this.pairs.delete(pair); });
    pair.upstream.on('error', () => {});
    client.resume();
  }
  cut() {
    let n = 0;
    for (const p of this.pairs) {
      if (p.ws && !p.cut) { p.cut = true; p.client.destroy(); ++n; }
    }
    return n;
  }
  release() { for (const p of this.pairs) if (p.cut) p.upstream.destroy(); }
  hold() { this.holding = true; }
  letIn() {
    this.holding = false;
    const waiting = this.waiting;
    this.waiting = [];
    let n = 0;
    for (const c of waiting) if (!c.destroyed) { this.join(c); ++n; }
    return n;
  }
  close() {
    for (const c of this.waiting) c.destroy();
    for (const p of this.pairs) { p.client.destroy(); p.upstream.destroy(); }
    this.server.close();
  }
}

function frameText(frame) {
  return frame.evaluate(() => (document.body ? document.body.innerText : ''));
}

function waitFrameText(frame, needle, timeout) {
  return until(`${frame.name()} frame text ${JSON.stringify(needle)}`,
    async () => (await frameText(frame)).includes(needle), timeout);
}

function launchBrowser() {
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking'],
  });
}

// Installed before a page's own script: every node added to a live region
// (aria-live, or the roles status, alert and log) is recorded with its text,
// which is what a screen reader would announce.
function recordAnnouncements() {
  window.announced = [];
  const live = '[aria-live],[role=status],[role=alert],[role=log]';
  new MutationObserver((changes) => {
    for (const c of changes) {
      const at = c.target.nodeType === 1 ? c.target : c.target.parentElement;
      const region = at && at.closest(live);
      if (!region || region.getAttribute('aria-live') === 'off') continue;
      if (c.type === 'characterData') window.announced.push({ region: region.id, text: c.target.data });
      for (const n of c.addedNodes || []) window.announced.push({ region: region.id, text: n.textContent });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// The page's accessibility tree as Chromium builds it for screen readers.
async function axTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const prop = (n, name) => {
      const p = (n.properties || []).find((x) => x.name === name);
      return p ? String(p.value.value) : undefined;
    };
    return nodes.filter((n) => !n.ignored).map((n) => ({
      id: n.nodeId, parent: n.parentId, children: n.childIds || [],
      role: n.role ? n.role.value : '', name: n.name ? n.name.value : '',
      description: n.description ? n.description.value : '',
      live: prop(n, 'live'), invalid: prop(n, 'invalid'), relevant: prop(n, 'relevant'),
    }));
  } finally {
    await cdp.detach();
  }
}

// The texts a live region of the tree holds, one per child, as a screen
// reader would be handed them: the region is found by its politeness.
function liveTexts(tree, live) {
  const byId = new Map(tree.map((n) => [n.id, n]));
  const region = tree.find((n) => n.live === live && n.role !== 'status' && n.parent &&
    !(byId.get(n.parent) && byId.get(n.parent).live === live));
  if (!region) return null;
  const text = (n) => (n.role === 'StaticText' ? n.name : n.children.map((c) => byId.get(c)).filter(Boolean).map(text).join(''));
  return region.children.map((c) => byId.get(c)).filter(Boolean).map(text);
}

// axe-core over the whole page in light and dark: no violation of any impact.
async function axeBothThemes(page, where) {
  const source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(source);
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    if (result.violations.length) {
      throw new Error(`axe at ${where}, ${scheme}: ${result.violations.map((v) =>
        `${v.id}/${v.impact} (${v.nodes.map((n) => n.target).join(' ')})`).join('; ')}`);
    }
    console.log(`axe at ${where}, ${scheme}: no violations`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// What a failed run leaves for the reader: the server's log and output when
// given, and the Telnet user's whole transcript or, with `tail`, the last
// `tail` characters it received.
function printFailure(e, { dir, output, telnet, tail } = {}) {
  console.error(`FAIL: ${e.message}`);
  if (dir) console.error(`--- the server's log:\n${readLog(dir)}\n--- end of the log`);
  if (output && output.length) console.error(`--- the server's output:\n${output.join('')}\n--- end of the output`);
  if (telnet && tail) console.error(`telnet transcript tail: ${JSON.stringify(telnet.text.slice(-tail))}`);
  else if (telnet) console.error(`--- the Telnet user's transcript:\n${telnet.transcript}\n--- end of the transcript`);
}

// A browser script's arguments: the binary under test and the folder for its
// screenshots (build/ by default); without a binary, its usage and exit 2.
function scriptArgs(script) {
  const binary = process.argv[2];
  if (!binary) {
    console.error(`usage: node ${script} /path/to/tarvo [screenshot-dir]`);
    process.exit(2);
  }
  return { binary, shotDir: process.argv[3] || path.join(__dirname, '..', '..', 'build') };
}

module.exports = {
  scriptArgs, stopAll, sleep, until, freePorts, readLog, installBinary, runServer, startServer,
  TelnetUser, Relay, frameText, waitFrameText, launchBrowser, printFailure, recordAnnouncements, axTree, liveTexts,
  axeBothThemes,
};
