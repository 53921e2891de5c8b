#!/usr/bin/env node
// A browser script that ends badly must not leave its server running. Each
// case runs a child script that starts the real server through support.js
// and then ends the way a failing script does: a library calling
// process.exit, an uncaught error, a rejected promise nobody awaits, SIGTERM
// (ctest's interrupt), and SIGKILL (which no handler sees). The server must
// be gone afterwards, and its listening port free.
//
// Usage: node cleanup_test.js /path/to/tarvo
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const support = require('./support');

const kWait = 30000;
const binary = process.argv[2];
if (!binary) {
  console.error('usage: node cleanup_test.js /path/to/tarvo');
  process.exit(2);
}

// The child: starts the server, prints its pid and port, then ends as told.
const childScript = `
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const support = require(${JSON.stringify(path.join(__dirname, 'support'))});
(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-cleanup-'));
  support.installBinary(process.argv[2], dir);
  const { child, ports } = await support.startServer(dir, (line, http) =>
    \`*porta \${line}\\n*hporta \${http}\\n\`, [], { timeout: ${kWait} });
  console.log(JSON.stringify({ pid: child.pid, port: ports[0], dir }));
  const how = process.argv[3];
  if (how === 'exit') process.exit(1);
  if (how === 'throw') setTimeout(() => { throw new Error('thrown by the test'); }, 10);
  if (how === 'reject') Promise.reject(new Error('rejected by the test'));
  setInterval(() => {}, 1000);  // waits for the signal
})();
`;

const alive = (pid) => {
  try { process.kill(pid, 0); return true; } catch (e) { return e.code === 'EPERM'; }
};
const portTaken = (port) => new Promise((resolve) => {
  const sock = net.connect({ host: '127.0.0.1', port });
  sock.on('connect', () => { sock.destroy(); resolve(true); });
  sock.on('error', () => resolve(false));
});

async function runCase(how) {
  const script = path.join(os.tmpdir(), `tarvo-cleanup-${process.pid}.js`);
  fs.writeFileSync(script, childScript);
  const child = spawn(process.execPath, [script, binary, how], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let server = null;
  try {
    server = await support.until('the child\'s server', () => {
      const line = out.split('\n').find((l) => l.startsWith('{'));
      return line ? JSON.parse(line) : null;
    }, kWait);
    if (how === 'SIGTERM' || how === 'SIGKILL') child.kill(how);
    const { code, signal } = await ended;
    if (how === 'SIGKILL' ? signal !== 'SIGKILL' : code === 0) {
      throw new Error(`the child ended with code ${code}, signal ${signal}: ${err}`);
    }
    await support.until(`the server ${server.pid} to be gone`, () => !alive(server.pid), kWait);
    if (await portTaken(server.port)) throw new Error(`port ${server.port} still answers`);
    return null;
  } catch (e) {
    return `${how}: ${e.message}\n--- child's output:\n${out}${err}`;
  } finally {
    if (server) {
      try { process.kill(server.pid, 'SIGKILL'); } catch (e) { /* gone, as it should be */ }
      fs.rmSync(server.dir, { recursive: true, force: true });
    }
    child.kill('SIGKILL');
    fs.rmSync(script, { force: true });
  }
}

async function main() {
  let failed = 0;
  for (const how of ['exit', 'throw', 'reject', 'SIGTERM', 'SIGKILL']) {
    const problem = await runCase(how);
    if (problem) {
      ++failed;
      console.error(`FAIL: ${problem}`);
    } else {
      console.log(`ok: ${how} left no server`);
    }
  }
  console.log(`${failed ? 0 : 1} passed, ${failed ? 1 : 0} failed`);
  return failed ? 1 : 0;
}

main().then((status) => process.exit(status));
