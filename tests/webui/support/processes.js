// Child processes of a test file: started with their output in a file, ended
// when the test file ends (or is stopped), never left running.

import { spawn } from 'node:child_process';
import { closeSync, openSync, readFileSync } from 'node:fs';

const running = new Set();

function endAll() {
  for (const child of running) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
  running.clear();
}

process.on('exit', endAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    endAll();
    process.exit(128 + (signal === 'SIGINT' ? 2 : 15));
  });
}

// Resolves once check() holds (polled every `every` ms); throws `what` after `timeout` ms.
export async function waitFor(check, { timeout = 15000, every = 50, what = 'a condition' } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

export class Child {
  // Starts `file` with `args`; standard output and error are appended to `logFile`.
  constructor(file, args, { env = process.env, logFile, cwd } = {}) {
    const out = openSync(logFile, 'a');
    this.logFile = logFile;
    this.exited = null;
    this.process = spawn(file, args, { env, cwd, stdio: ['ignore', out, out] });
    closeSync(out);
    running.add(this.process);
    this.exitedPromise = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => {
        running.delete(this.process);
        this.exited = { code, signal };
        resolve(this.exited);
      });
      this.process.on('error', (error) => {
        running.delete(this.process);
        this.exited = { code: null, signal: null, error };
        resolve(this.exited);
      });
    });
  }

  get pid() {
    return this.process.pid;
  }

  log() {
    try {
      return readFileSync(this.logFile, 'utf8');
    } catch {
      return '';
    }
  }

  // Sends `signal` and waits for the exit; KILL after `grace` ms.
  async stop(signal = 'SIGTERM', grace = 10000) {
    if (this.exited) return this.exited;
    this.process.kill(signal);
    const timer = setTimeout(() => this.process.kill('SIGKILL'), grace);
    const result = await this.exitedPromise;
    clearTimeout(timer);
    return result;
  }
}
