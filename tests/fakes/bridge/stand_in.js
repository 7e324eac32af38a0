// A stand-in for the desktop window's page bridge in a plain browser:
// `window.marrowind` installed in every page of a playwright context before
// the page's own scripts. By default each command goes to the desktop's
// headless driver (real commands, real engines); per command a test may
// script a reply, a rejection or a delay instead, and read the call log.
//
//   const bridge = await StandInBridge.attach(context, { driver: { program, home } });
//   bridge.reply('get_endpoints', { token: 't', ... }, { delay: 500 });
//   bridge.reject('start_engine', 'engine is starting…');
//   bridge.delay('stop_engine', 2000);            // then forwarded
//   bridge.handle('stop_engine', async (args) => { ... return null; });  // answered in the test
//   bridge.transform('get_endpoints', async (value, args) => value);      // a forwarded answer, changed
//   await bridge.emit('update://progress', 50);
//   await bridge.calls(page);                     // [{cmd, args, at, outcome}]

import { DriverProcess } from './driver.js';
import { installStandIn } from './page_side.js';
import { startRefusingProxy } from './refusing_proxy.js';

export class StandInBridge {
  // context: a playwright BrowserContext. Options: shape "both" (invoke under
  // `core` and at the top level), "core" or "top"; driver: {program, home,
  // resources, noStartup, env, logFile} or null (unscripted calls then fail);
  // rules: the first scripted commands.
  static async attach(context, { shape = 'both', driver = null, rules = {} } = {}) {
    const bridge = new StandInBridge(context, rules);
    if (driver) {
      // Nothing the driver fetches leaves the machine, unless the test names a proxy itself.
      let env = driver.env ?? {};
      if (!('https_proxy' in env)) {
        bridge.proxy = await startRefusingProxy();
        env = { https_proxy: bridge.proxy.url, HTTPS_PROXY: bridge.proxy.url, no_proxy: '127.0.0.1,localhost', ...env };
      }
      bridge.driver = new DriverProcess({
        ...driver,
        env,
        logFile: driver.logFile ?? '/dev/null',
        onEvent: (name, payload) => bridge.emit(name, payload),
      });
    }
    await context.exposeBinding('__standInRules', () => bridge.rules);
    await context.exposeBinding('__standInForward', (_source, cmd, args) => bridge._forward(cmd, args));
    await context.addInitScript(installStandIn, { shape });
    return bridge;
  }

  constructor(context, rules) {
    this.context = context;
    this.rules = { ...rules };
    this.driver = null;
    this.proxy = null;
    this.forwarded = [];
    this.handlers = new Map();
    this.transforms = new Map();
  }

  async _forward(cmd, args) {
    this.forwarded.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (handler) {
      try {
        const value = await handler(args);
        return { ok: value === undefined ? null : value };
      } catch (e) {
        return { err: typeof e === 'string' ? e : e.message };
      }
    }
    if (!this.driver) {
      return { err: `stand-in bridge: nothing scripted for ${cmd} and no marrowind-driver to forward it to` };
    }
    const outcome = await this.driver.call(cmd, args);
    const transform = this.transforms.get(cmd);
    if (transform && 'ok' in outcome) return { ok: await transform(outcome.ok, args) };
    return outcome;
  }

  // Answers `cmd` in the test: fn(args) resolves to the value or throws the
  // sentence. Scripted replies of the page side still come first.
  handle(cmd, fn) {
    this.handlers.set(cmd, fn);
  }

  // Passes the driver's answers to `cmd` through fn(value, args) first.
  transform(cmd, fn) {
    this.transforms.set(cmd, fn);
  }

  async _push() {
    await Promise.all(
      this.context.pages().map((page) =>
        page
          .evaluate((rules) => window.__marrowindStandIn && window.__marrowindStandIn.setRules(rules), this.rules)
          .catch(() => {}),
      ),
    );
  }

  // Answers `cmd` with `value` (after `delay` ms of the page's clock).
  reply(cmd, value, { delay = 0 } = {}) {
    this.rules[cmd] = { reply: value, delay };
    return this._push();
  }

  // Rejects `cmd` with `sentence`, as a bare string (asError: wrapped in an Error).
  reject(cmd, sentence, { delay = 0, asError = false } = {}) {
    this.rules[cmd] = { reject: sentence, delay, asError };
    return this._push();
  }

  // Holds `cmd` for `ms` of the page's clock, then forwards it.
  delay(cmd, ms) {
    this.rules[cmd] = { delay: ms };
    return this._push();
  }

  // Forwards `cmd` again.
  unscript(cmd) {
    delete this.rules[cmd];
    return this._push();
  }

  // Every call the page made, in order: {cmd, args, at (page clock, ms), outcome}.
  calls(page) {
    return page.evaluate(() => (window.__marrowindStandIn ? window.__marrowindStandIn.calls() : []));
  }

  // Sends an event to every page's listeners.
  emit(name, payload) {
    return Promise.all(
      this.context.pages().map((page) =>
        page
          .evaluate(([n, p]) => window.__marrowindStandIn && window.__marrowindStandIn.deliver(n, p), [name, payload])
          .catch(() => {}),
      ),
    );
  }

  // Ends the driver (its exit hook stops the engines it started).
  async close() {
    if (this.driver) await this.driver.close();
    if (this.proxy) await this.proxy.close();
  }
}
