// Loopback TCP ports for the browser tests that stay held until the test process ends: a port
// merely picked and released can be taken by any program before the service listens on it. One
// holder process (port_holder.py) per test process binds them without listening; the service binds
// its listeners with SO_REUSEADDR and listens on them all the same.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
let holder = null;

function start() {
  const child = spawn('/usr/bin/python3', [path.join(HERE, 'port_holder.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.resolve(Number(line)));
  child.on('exit', (code) => {
    holder = null;
    for (const w of waiting.splice(0)) w.reject(new Error(`the port holder ended (${code})`));
  });
  // It must not keep the test process alive, and ends when the process does (its input closes).
  child.unref();
  child.stdin.unref();
  child.stdout.unref();
  return { child, waiting };
}

// A held loopback TCP port.
export function freePort() {
  holder ??= start();
  const { child, waiting } = holder;
  return new Promise((resolve, reject) => {
    // Kept referenced while an answer is due.
    child.stdout.ref();
    waiting.push({
      resolve: (port) => { if (!waiting.length) child.stdout.unref(); resolve(port); },
      reject,
    });
    child.stdin.write('port\n');
  });
}
