// The engine's /credentials routes, stood in for an engine build that answers
// them 501 (used by route_stand_ins.js only). It works as the engine does with
// the file credential store: `~/.quorvane/credentials.json` (0600) and the
// `configured` marker in the engine's HOME; a key is verified first with one
// signed GET /portfolio/balance to the exchange.
//
// What the stand-in cannot do is switch the running engine to a saved key:
// its POST replies `applied` false, and a live engine picks the key up when
// it is started again.

import { constants, createPrivateKey, sign } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const BACKEND = 'file';
const BACKEND_LABEL = 'a protected file on this computer';
const PEM_BEGIN = '-----BEGIN PRIVATE KEY-----';
const REJECTED = 'The exchange rejected these credentials. Check the key ID and that the key is active.';

function mask(id) {
  const text = id.trim();
  if ([...text].length <= 8) return '•'.repeat([...text].length);
  return `${text.slice(0, 4)}••••••${text.slice(-4)}`;
}

const refuse = (status, detail) => ({ refused: true, status, detail });

// Kalshi's request signature: timestamp + METHOD + full path, Ed25519 or
// RSA-PSS SHA-256 with a digest-length salt.
function signedHeaders(keyId, key, method, fullPath) {
  const timestamp = String(Date.now());
  const message = Buffer.from(timestamp + method + fullPath);
  const signature =
    key.asymmetricKeyType === 'ed25519'
      ? sign(null, message, key)
      : sign('sha256', message, { key, padding: constants.RSA_PKCS1_PSS_PADDING, saltLength: 32 });
  return {
    'KALSHI-ACCESS-KEY': keyId,
    'KALSHI-ACCESS-TIMESTAMP': timestamp,
    'KALSHI-ACCESS-SIGNATURE': signature.toString('base64'),
  };
}

export function credentialsStandIn({ home, mode, kalshiHost, engineStatus }) {
  const folder = path.join(home, '.quorvane');
  const file = path.join(folder, 'credentials.json');
  const marker = path.join(folder, 'configured');
  const simulationLocked = mode === 'sim';

  function load() {
    try {
      const stored = JSON.parse(readFileSync(file, 'utf8'));
      const id = String(stored.api_key_id ?? '').trim();
      const pem = String(stored.private_key_pem ?? '').trim();
      return id && pem ? { id, pem } : null;
    } catch {
      return null;
    }
  }

  function syncMarker() {
    const stored = load();
    if (stored) {
      mkdirSync(folder, { recursive: true, mode: 0o700 });
      writeFileSync(marker, BACKEND);
    } else if (existsSync(marker)) {
      rmSync(marker, { force: true });
    }
    return stored;
  }

  function maskedStatus() {
    const stored = load();
    return {
      configured: stored !== null,
      api_key_id_masked: stored ? mask(stored.id) : null,
      backend: BACKEND,
      backend_label: BACKEND_LABEL,
      source: stored ? BACKEND : 'none',
    };
  }

  function statusFromMarker() {
    let content;
    try {
      content = readFileSync(marker, 'utf8').trim();
    } catch {
      content = '';
    }
    return {
      configured: content !== '',
      api_key_id_masked: null,
      backend: content || BACKEND,
      backend_label: BACKEND_LABEL,
      source: content || 'none',
    };
  }

  async function paperMode() {
    if (simulationLocked) return true;
    try {
      return (await engineStatus()).dry_run !== false;
    } catch {
      return true;
    }
  }

  async function verify(keyId, pem) {
    let key;
    try {
      key = createPrivateKey(pem);
    } catch {
      return refuse(400, "That private key couldn't be read. Check you pasted the whole file.");
    }
    const url = new URL(`${kalshiHost}/portfolio/balance`);
    try {
      const reply = await fetch(url, { headers: signedHeaders(keyId, key, 'GET', url.pathname) });
      if (reply.ok) return null;
      const text = await reply.text();
      const reason = reply.status === 401 || reply.status === 403 ? REJECTED : `HTTP ${reply.status}: ${text}`;
      return refuse(400, `Couldn't verify with the exchange: ${reason}`);
    } catch (e) {
      return refuse(400, `Couldn't verify with the exchange: ${e.message}`);
    }
  }

  function save(keyId, pem) {
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    chmodSync(folder, 0o700);
    const temporary = path.join(folder, `.creds${process.pid}${Date.now()}.tmp`);
    writeFileSync(temporary, JSON.stringify({ api_key_id: keyId, private_key_pem: pem }, null, 2), {
      mode: 0o600,
      flag: 'wx',
    });
    renameSync(temporary, file);
    syncMarker();
  }

  async function post(body) {
    const text = (v) => (v === undefined || v === null ? '' : String(v).trim());
    const keyId = text(body && body.api_key_id);
    const pem = text(body && body.private_key_pem);
    if (!keyId) return refuse(400, 'API key ID is required.');
    if (!pem.includes('PRIVATE KEY')) {
      return refuse(
        400,
        "That doesn't look like a private key file. Paste the whole contents of the .pem / .key file, " +
          `including the ${PEM_BEGIN} line.`,
      );
    }
    if (!kalshiHost) return refuse(500, 'The stand-in was started without the exchange address.');
    const refused = await verify(keyId, pem);
    if (refused) return refused;
    save(keyId, pem);
    const status = maskedStatus();
    return { ok: true, backend: BACKEND, applied: false, simulation_locked: simulationLocked, ...status };
  }

  return {
    async answer(method, rawBody) {
      if (method === 'GET') {
        const status = simulationLocked ? statusFromMarker() : (syncMarker(), maskedStatus());
        const paper = await paperMode();
        return {
          ...status,
          paper_mode: paper,
          simulation_locked: simulationLocked,
          can_trade_live: status.configured && !paper && !simulationLocked,
        };
      }
      if (method === 'POST') {
        let body;
        try {
          body = JSON.parse(rawBody.toString('utf8'));
        } catch {
          body = null;
        }
        return post(body);
      }
      if (method === 'DELETE') {
        rmSync(file, { force: true });
        syncMarker();
        return { ok: true, applied: false, simulation_locked: simulationLocked, ...maskedStatus() };
      }
      return null;
    },
  };
}
