// The stand-in's half that lives in the page: `window.marrowind` as the
// desktop window defines it, installed before the page's own scripts.
//
// `invoke(name, args)` resolves to the command's JSON value or rejects with
// the shell's sentence as a bare string. A command the test scripted is
// answered here, in the page (its delay runs on the page's clock); any other
// is forwarded to the test, which hands it to the desktop's headless driver.
// `event.listen(name, handler)` calls the handler with {event, id, payload}
// and resolves to the function that ends the subscription.
//
// This function is serialised into the page: it may use nothing from outside.
export function installStandIn({ shape }) {
  if (window.top !== window) return;
  const listeners = new Map();
  const calls = [];
  let rules = {};
  let nextEventId = 1;
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const ready = window.__standInRules().then((current) => {
    rules = current;
  });

  async function invoke(name, args) {
    await ready;
    const entry = { cmd: name, args: copy(args), at: Date.now() };
    calls.push(entry);
    const rule = Object.prototype.hasOwnProperty.call(rules, name) ? rules[name] : null;
    if (rule && rule.delay) await new Promise((resolve) => setTimeout(resolve, rule.delay));
    let outcome;
    if (rule && 'reply' in rule) outcome = { ok: copy(rule.reply) };
    else if (rule && 'reject' in rule) outcome = { err: rule.reject, asError: rule.asError };
    else outcome = await window.__standInForward(name, copy(args) ?? {});
    entry.outcome = copy(outcome);
    if ('err' in outcome) throw outcome.asError ? new Error(`Error: ${outcome.err}`) : outcome.err;
    return outcome.ok === undefined ? null : outcome.ok;
  }

  async function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { handler };
    listeners.get(name).add(entry);
    return () => listeners.get(name).delete(entry);
  }

  const bridge = {};
  if (shape !== 'top') bridge.core = { invoke };
  if (shape !== 'core') bridge.invoke = invoke;
  bridge.event = { listen };
  window.marrowind = bridge;

  window.__marrowindStandIn = {
    setRules(next) {
      rules = next;
    },
    deliver(name, payload) {
      for (const { handler } of [...(listeners.get(name) ?? [])]) {
        handler({ event: name, id: nextEventId++, payload: copy(payload) });
      }
    },
    calls: () => copy(calls),
  };
}
