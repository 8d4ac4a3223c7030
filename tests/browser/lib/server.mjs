// Starts the service binary on a free loopback port over a given library and stops it again.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';

const START_LINE = '启动 Web 服务器';
// The initial scan of the test library takes well under a second; this bounds a hung start.
const START_TIMEOUT_MS = 30_000;
// A killed process that does not exit within this time is reported, not waited on forever.
const STOP_TIMEOUT_MS = 5_000;

export function free_port() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// settings: KEY=VALUE tokens beyond SCAN_DIRS and PORT, e.g. { ACCESS_PASSWORD: 'x' }.
export async function start_service(binary, { library, cwd, settings = {} }) {
  const port = await free_port();
  const tokens = Object.entries({ SCAN_DIRS: library, PORT: String(port), ...settings }).map(([k, v]) => `${k}=${v}`);
  const child = spawn(resolve(binary), tokens, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stderr.on('data', (d) => output.push(String(d)));
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(`no start line within ${START_TIMEOUT_MS} ms`), START_TIMEOUT_MS);
    function fail(why) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${binary}: ${why}\n${output.join('\n')}`));
    }
    lines.on('line', (line) => {
      output.push(line);
      if (line.includes(START_LINE)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('exit', (code) => fail(`exited with ${code} before serving`));
    child.on('error', (error) => fail(error.message));
  });
  child.removeAllListeners('exit');
  // The start line comes just before the server binds: wait until it accepts connections.
  await wait_until_listening(port);
  return { port, base: `http://127.0.0.1:${port}`, output, stop: () => stop(child) };
}

async function wait_until_listening(port) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/api/config`);
      await response.arrayBuffer();
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error(`port ${port} never accepted a connection`);
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve();
    }, STOP_TIMEOUT_MS);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    process.kill(child.pid, 'SIGTERM');
  });
}
