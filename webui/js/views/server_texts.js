// The server screen's fixed sentences. Texts that hold markup (bold parts,
// code) are named *_HTML and are markup (html.js); everything else is plain
// text.

import { html, trusted } from '../html.js';
import { quotedAddress } from '../server_address.js';

export const CONTROL_PANEL = 'cloud.digitalocean.com';
export const EXAMPLE_ADDRESS = '203.0.113.7';

export const BROWSER_INTRO =
  'Putting Marrowind on a server is done from the desktop app (this tab there walks you through it).';
export const BROWSER_CARD_TITLE = "You're looking at your server";
export function browserCardHtml(address) {
  return html`This page is being served by the bots on <b>${address}</b>. Everything works the same as in the
    app — changes you make here go straight to the server.`;
}

export const SETUP_INTRO =
  'Right now the bots run on this computer, so they stop when it sleeps or shuts down. A small rented server ' +
  "runs them around the clock instead — it's yours, paid to the hosting company directly, and this app becomes " +
  'the remote control for it. Your Kalshi key and your money never pass through us.';

export const RENT_TITLE = '1 · Rent a server';
export const RENT_TEXT =
  'Any Linux server works. The simplest is a DigitalOcean "Droplet" with 1 GB of memory (about $6 a month). ' +
  'The $4 one has only 512 MB — too little for the live and simulation bots together.';
export const RENT_STEPS_HTML = Object.freeze(
  [
    `Open <b>${CONTROL_PANEL}</b>, sign up, and press <b>Create → Droplets</b>.`,
    '<b>Image:</b> Ubuntu 24.04. <b>Size:</b> Basic, Regular, the <b>1 GB / 1 CPU</b> one (not the 512 MB one). ' +
      '<b>Region:</b> one in the United States (Kalshi is a US exchange).',
    '<b>Authentication:</b> choose <b>SSH Key → New SSH Key</b>, paste the key below, give it any name.',
    "Press <b>Create Droplet</b>. When it's ready, click its name and copy the <b>Public IPv4</b> address " +
      `(four numbers with dots, like ${EXAMPLE_ADDRESS}). <b>Not</b> the Private IP — that one starts with 10. ` +
      'and only works inside DigitalOcean.',
  ].map(trusted),
);
export const KEY_LABEL = "This app's key";
export const KEY_WAITING = 'making a key…';
export const KEY_NOTE_HTML = trusted(
  "It only lets this app log in to your server to set it up and update it. It isn't a password and it can't " +
  "reach anything else. Already made the server without it? Open the server's web console and paste it on a " +
  'new line in <code>/root/.ssh/authorized_keys</code>.',
);

export const PUT_TITLE = '2 · Put Marrowind on it';
export const ADDRESS_LABEL_HTML = trusted("The server's <b>public</b> IP address");
export const ADDRESS_HINT_HTML = trusted(
  "On DigitalOcean it's the <b>Public IPv4</b> on the Droplet's page — not the Private IP.",
);
export const ADDRESS_NOTE_HTML = trusted(
  'Logs in as root, which is how DigitalOcean sets servers up. Another user or SSH port: ' +
    '<code>name@address:port</code>',
);
export const BRING_LABEL = 'Move my bots over';
export const BRING_TEXT =
  "Takes both bots' settings, history and open positions — and your saved Kalshi key — to the server, so they " +
  'carry on there exactly where they are now.';
export const BRING_OFF_HTML = trusted(
  '<b>Leave this on if the live bot has anything open.</b> A live bot on the server that doesn\'t know about ' +
  "this computer's positions won't manage them — they still settle on Kalshi, but nothing watches them until then.",
);
export const ONE_PLACE_HTML = trusted(
  "When it's done, the bots on <b>this computer stop</b> and run only on the server — one live bot per Kalshi " +
  'account, always. You can move them back any time.',
);
export const INSTALL_BUTTON = 'Install on my server';
export const INSTALLING_BUTTON = 'Installing…';
export const LOG_LABEL_WORKING = 'Working — this takes 2 to 5 minutes the first time';
export const LOG_LABEL_DONE = 'What happened';

// ---- install ----

export const NO_ADDRESS = 'Type the server’s public IP address first.';
export function privateAddressText(numbers) {
  return (
    `${numbers} is a private address — it only works inside the server company's own network, so this ` +
    "computer can't reach it. Use the server’s Public IPv4 instead (on DigitalOcean it's on the Droplet's page, " +
    'above the Private IP).'
  );
}
export const INSTALL_QUESTION_TITLE = 'Put Marrowind on this server?';
export function installQuestionHtml(address, bring) {
  const bots = bring
    ? 'The bots on this computer stop first so their state can move over, and'
    : 'The bots on this computer';
  return html`The app logs in to <b>${quotedAddress(address)}</b>, installs the program and starts both bots there. It takes 2 to
    5 minutes. ${bots} from then on run only on the server.`;
}
export const INSTALL_CONFIRM = 'Install';
export const INSTALLED = 'Done — your bots now run on the server. Every tab shows them from here on.';
export function updatedText(version) {
  return `Updated. The server runs version ${version}.`;
}

// ---- connected ----

export const CONNECTED_INTRO =
  'Your bots run on your server, so they keep going with this computer off. This app is the remote control — ' +
  "every tab shows the server's bots.";
export const SERVER_TITLE = 'Your server';
export const FIGURE_LABELS = Object.freeze({
  address: 'Address',
  version: 'Program version',
  live: 'Live bot',
  paper: 'Simulation bot',
});
export const BUTTONS = Object.freeze({
  check: 'Check again',
  restartLive: 'Restart the live bot',
  restartPaper: 'Restart the simulation bot',
  liveLog: "Show the live bot's server log",
  update: "Update the server's program",
});
export const EMPTY_LOG = '(empty)';
export const HEALTH = Object.freeze({
  unread: '…',
  down: 'not answering',
  noKey: 'no Kalshi key yet',
  awaiting: 'waiting for a strategy',
  paused: 'paused',
  running: 'running',
});
export const NEITHER_ANSWERS = 'Neither bot is answering over https. Check the server is switched on, then Restart.';
export const CERTIFICATE_PENDING =
  'The server’s secure address isn’t ready yet — the certificate can take a few minutes after installing. ' +
  'Check again shortly.';
export const RESTARTED = Object.freeze({
  live: 'The live bot restarted on the server.',
  paper: 'The simulation bot restarted on the server.',
});
export const UPDATE_QUESTION_TITLE = 'Update the program on your server?';
export const UPDATE_QUESTION =
  'The server gets this app’s version of the bot. Both bots restart once (about 15 seconds); their settings, ' +
  'trades and your key on the server are not touched.';
export const UPDATE_CONFIRM = 'Update';

export const KEY_TITLE = 'Your Kalshi key';
export const KEY_HOME_HTML = trusted(
  "The live bot's key now lives on the server, in a file only the bot can read. To add or replace it, use the " +
  '<b>Connection</b> tab while viewing Live — it saves straight to the server.',
);
export const KEY_LOST =
  'If you ever think the key is out of your hands, delete it on Kalshi (Account → API keys). The bot stops ' +
  'being able to trade the moment you do.';

export const PHONE_TITLE = 'On your phone';
export const PHONE_TEXT_HTML = trusted(
  "Scan the code with your phone's camera — or, in the <b>Quorvane</b> phone app, tap <b>+</b> and scan it " +
  "there. Or open the link in your phone's browser (Safari, Chrome). Same screens either way, no VPN.",
);
export const SHOW_CODE = 'Show the code to scan';
export const COPY_LINK = 'Copy link';
export const PHONE_WARNING =
  "The code and the link contain your bots' password. Show them only to your own phone, send the link only to " +
  'yourself (AirDrop, a note to yourself) — anyone who has it can control the bots.';

export const LEAVE_TITLE = 'Stop using the server';
export const LEAVE_TEXT_HTML = trusted(
  '<b>Move the bots back here</b> stops them on the server and brings their state home, so this computer ' +
  'carries on exactly where the server was. <b>Forget this server</b> only disconnects the app — anything ' +
  'running on the server keeps running.',
);
export const LEAVE_NOTE = 'The server keeps billing you until you delete it at your hosting company.';
export const MOVE_BACK = 'Move the bots back here';
export const FORGET = 'Forget this server';
export const MOVE_BACK_QUESTION = Object.freeze({
  title: 'Move the bots back to this computer?',
  body:
    'The bots stop on the server, and their state — settings, history and open positions — is copied back ' +
    'here. They then run on this computer, and stop whenever it sleeps.',
  okLabel: 'Move them back',
});
export const FORGET_QUESTION = Object.freeze({
  title: 'Forget this server?',
  body:
    'The app stops talking to the server. <b>Anything running there keeps running — including a live bot ' +
    'trading your account.</b> Only the simulation starts on this computer; the live bot here waits for you to ' +
    'start it, so the same account is never traded from two places by accident. To stop the server’s bots, use ' +
    'Move the bots back here instead, or delete the server at your hosting company.',
  okLabel: 'Forget it',
});

// ---- copy buttons ----

export const COPY = 'Copy';
export const COPIED = 'Copied';
export const COPY_REFUSED = 'Select it and copy';
