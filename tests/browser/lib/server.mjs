// Starts the service binary on a free loopback port over a given library and stops it again.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';

const START_LINE = '启动 Web 服务器';
// The initial scan of the test library takes well under a second; this bounds a hung start.
const START_TIMEOUT_MS = 30_000;
// A killed process that does not exit within this time is reported, not waited on forever.
const STOP_TIMEOUT_MS = 5_000;

// Ports are drawn below the range that the system gives outgoing connections, so that
// no connection made meanwhile takes the port before the service binds it.
function server_port_range() {
  let [low, high] = [32768, 60999];
  try {
    [low, high] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  } catch {
    // not Linux: the usual range
  }
  return low - 1024 >= 4096 ? [Math.max(1024, low - 16384), low - 1] : [high + 1, Math.min(65535, high + 16384)];
}

function can_listen(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.unref();
    probe.once('error', () => resolve(false));
    probe.listen({ port, host: '0.0.0.0', exclusive: true }, () => probe.close(() => resolve(true)));
  });
}

export async function free_port() {
  const [low, high] = server_port_range();
  for (let draw = 0; draw < 2000; draw += 1) {
    const port = low + Math.floor(Math.random() * (high - low + 1));
    if (await can_listen(port)) return port;
  }
  throw new Error(`no free port in ${low}-${high}`);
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
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/api/config`);
      await response.arrayBuffer();
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error(`port ${port} accepted no connection within ${START_TIMEOUT_MS} ms`);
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
