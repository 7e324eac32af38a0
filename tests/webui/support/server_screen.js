// The "Run on a server" view in the window (the stand-in bridge scripting
// the shell's server commands and get_endpoints), with serverfront and two
// real engines playing the user's server.

import { dismissPicker, endpointsReply, waitConnected, windowPage } from './app_pages.js';
import { eventually, isShown, runClockUntil, withModule } from './page.js';

export const PUBLIC_KEY = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIH3mQ2x0cGxhY2Vob2xkZXJrZXk marrowind-app';

// A saved server record whose address is the front.
export function serverRecord(front, token, fields = {}) {
  return {
    host: 'root@203.0.113.7',
    url: `${front.url}/`,
    token,
    version: '1.4.0',
    installed_at: 1767225600,
    https_ok: true,
    ...fields,
  };
}

// get_endpoints while the bots run on this computer (bots.sim, bots.live).
export function localEndpoints(bots, { simPort = bots.sim.port } = {}) {
  return endpointsReply({ token: bots.token, sim: simPort, live: bots.live.port });
}

// get_endpoints while the bots run on the saved server.
export function remoteEndpoints(bots, record) {
  return endpointsReply({ token: bots.token, sim: null, live: null, server: record });
}

// Opens the window with `rules` (per command: reply, reject, delay) and goes
// to the server view; `record` saved (connected view) or none (set-up view).
// get_endpoints reports the record with the engines' own token, so the page
// connects whatever token the record holds.
export async function openServerScreen(browser, site, bots, { record = null, rules = {}, clock = true, before, setUp } = {}) {
  const reported = record ? remoteEndpoints(bots, { ...record, token: bots.token }) : localEndpoints(bots);
  const { context, bridge, page } = await windowPage(browser, site, {
    rules: {
      get_endpoints: { reply: reported },
      server_info: { reply: record },
      server_key: { reply: PUBLIC_KEY },
      ...rules,
    },
    clock,
    before,
    setUp,
  });
  if (clock) await page.clock.runFor(1000);
  await waitConnected(page);
  const splashGone = async () => !(await isShown(page, 'splash')); // the start-up splash finishes and fades
  if (clock) await runClockUntil(page, splashGone, { step: 200, what: 'the splash to go' });
  else await eventually(splashGone, { what: 'the splash to go' });
  await dismissPicker(page); // engines on a first run wait for a strategy
  await page.click('#nav button[data-view="server"]');
  const ready = record ? '#srv-phone-link' : '#srv-install';
  await eventually(() => page.$(`#view-server ${ready}`), { what: `the ${record ? 'connected' : 'set-up'} view` });
  return { context, bridge, page };
}

// The view's texts the tests read.
export function serverView(page) {
  return page.evaluate(() => {
    const view = document.getElementById('view-server');
    const text = (selector) => view.querySelector(selector)?.textContent ?? null;
    const result = view.querySelector('#srv-result');
    return {
      intro: text('.tab-intro'),
      titles: [...view.querySelectorAll('.card-title')].map((el) => el.textContent),
      result: result ? { text: result.textContent, red: result.classList.contains('red') } : null,
      installLog: text('#srv-install-log'),
      botLog: text('#srv-bot-log'),
      live: text('#srv-health-live'),
      liveClass: view.querySelector('#srv-health-live')?.className ?? null,
      paper: text('#srv-health-paper'),
      paperClass: view.querySelector('#srv-health-paper')?.className ?? null,
      healthError: text('#srv-health-error'),
      phoneLink: text('#srv-phone-link'),
    };
  });
}

// The open dialog's title, body (text and markup) and confirm button.
export async function dialog(page) {
  await eventually(() => isShown(page, 'modal'), { what: 'the dialog' });
  return page.evaluate(() => ({
    title: document.getElementById('modal-title').textContent,
    body: document.getElementById('modal-body').textContent,
    bodyHtml: document.getElementById('modal-body').innerHTML,
    ok: document.getElementById('modal-ok').textContent,
    danger: document.getElementById('modal-ok').classList.contains('red'),
  }));
}

export const calls = async (bridge, page, cmd) => (await bridge.calls(page)).filter((c) => c.cmd === cmd);

// Whether a control action or disconnect of the view is under way.
export function viewWorking(page) {
  return withModule(page, 'js/views/server_state.js', ({ state }) => state.working || state.installing);
}
