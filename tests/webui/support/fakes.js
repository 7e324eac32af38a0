// The loopback fakes as programs: the exchange, ESPN's scoreboards and the
// front of the user's server. Each is scripted over its /_fake/ routes.

import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { PROGRAMS, requireProgram } from './paths.js';
import { Child, waitFor } from './processes.js';
import { tempDir } from './temp.js';

async function control(baseUrl, method, route, body) {
  const reply = await fetch(`${baseUrl}/_fake/${route}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${method} /_fake/${route} answered ${reply.status}: ${text}`);
  return text ? JSON.parse(text) : null;
}

class FakeProgram {
  constructor(name, file, args) {
    const dir = tempDir(name);
    this.portFile = path.join(dir, 'port');
    this.child = new Child(requireProgram(file), [...args, '--port-file', this.portFile], {
      logFile: path.join(dir, `${name}.log`),
    });
    this.name = name;
  }

  async ready() {
    this.port = await waitFor(
      () => {
        if (this.child.exited) throw new Error(`${this.name} exited: ${this.child.log()}`);
        if (!existsSync(this.portFile)) return null;
        const port = parseInt(readFileSync(this.portFile, 'utf8'), 10);
        return Number.isInteger(port) && port > 0 ? port : null;
      },
      { what: `${this.name} to listen` },
    );
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  scenario(body) {
    return control(this.url, 'PUT', 'scenario', body);
  }

  async requests() {
    return (await control(this.url, 'GET', 'requests')).requests;
  }

  reset() {
    return control(this.url, 'POST', 'reset');
  }

  stop() {
    return this.child.stop();
  }
}

// The exchange's trade API; `baseUrl` is the engine's QUORVANE_KALSHI_HOST.
export async function startFakeExchange(scenario) {
  const fake = await new FakeProgram('fake-exchange', PROGRAMS.fakeExchange, []).ready();
  fake.baseUrl = `${fake.url}/trade-api/v2`;
  if (scenario) await fake.scenario(scenario);
  return fake;
}

// ESPN's scoreboards; `baseUrl` is the engine's QUORVANE_ESPN_HOST.
export async function startFakeEspn(scenario) {
  const fake = await new FakeProgram('fake-espn', PROGRAMS.fakeEspn, []).ready();
  fake.baseUrl = `${fake.url}/apis/site/v2/sports`;
  if (scenario) await fake.scenario(scenario);
  return fake;
}

// The server's front: `url` + "/live" reaches the live engine, + "/paper"
// the simulation engine. `rules` maps front paths to a delay, stall or reply.
export async function startServerFront({ live = 0, paper = 0 } = {}) {
  const front = await new FakeProgram('serverfront', PROGRAMS.serverFront, [
    '--live-port',
    String(live),
    '--paper-port',
    String(paper),
  ]).ready();
  front.upstreams = { live, paper };
  front.rules = (rules) => front.scenario({ upstreams: front.upstreams, rules });
  return front;
}
