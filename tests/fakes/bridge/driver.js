// The desktop's headless driver as a child of the test: JSON lines on its
// standard input ({"id":N,"cmd":...,"args":{...}}, {"hook":...}), answers
// and events on its standard output ({"id":N,"ok":...} or {"id":N,"err":...};
// {"event":...,"payload":...}). Its HOME decides its data directory.

import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import readline from 'node:readline';

export class DriverProcess {
  // program: the driver's path; home: its HOME; resources: the folder holding
  // binaries/quorvane-engine (default: the driver's own); noStartup: skip the
  // start-up task; env: extra environment (the engines inherit it);
  // logFile: where its standard error goes; onEvent(name, payload).
  constructor({ program, home, resources, noStartup = false, env = {}, logFile, onEvent = () => {} }) {
    const args = [];
    if (resources) args.push('--resources', resources);
    if (noStartup) args.push('--no-startup');
    const err = openSync(logFile, 'a');
    this.child = spawn(program, args, {
      env: { ...process.env, ...env, HOME: home },
      stdio: ['pipe', 'pipe', err],
    });
    closeSync(err);
    this.pending = new Map();
    this.nextId = 1;
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(() => {
      for (const { resolve } of this.pending.values()) resolve({ err: 'marrowind-driver exited' });
      this.pending.clear();
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return; // not a protocol line
      }
      if (message && typeof message.event === 'string') {
        onEvent(message.event, message.payload);
      } else if (message && this.pending.has(message.id)) {
        const { resolve } = this.pending.get(message.id);
        this.pending.delete(message.id);
        resolve('err' in message ? { err: String(message.err) } : { ok: message.ok });
      }
    });
  }

  // Resolves to {ok: value} or {err: sentence}.
  call(cmd, args = {}) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, { resolve });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  hook(name) {
    this.child.stdin.write(`${JSON.stringify({ hook: name })}\n`);
  }

  // Ends its input (the driver runs its exit hook) and waits; KILL after `grace` ms.
  async close(grace = 20000) {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), grace);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}
