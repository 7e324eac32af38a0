// The HTTP client for one engine's control interface.
//
// Every request carries the bearer token and ends within its time-out (the
// body included); a refused request becomes an ApiError whose message the
// error banner shows unchanged.

export const DEFAULT_TIMEOUT_MS = 12000;
const DETAIL_TEXT_LIMIT = 160;
const NOT_REACHED = 'Cannot reach bot';

export class ApiError extends Error {
  // status: the HTTP status, or 0 when no reply arrived; detail: the engine's
  // or the transport's explanation.
  constructor(status, detail) {
    super(status ? `HTTP ${status} — ${detail}` : detail);
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
  }
}

// A number as plain decimal digits (never exponent notation).
export function decimalText(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return String(n);
  return n.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 });
}

// At most `limit` characters of `text`, counted as code points.
function firstChars(text, limit) {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join('');
}

// The explanation of a refused reply, from its status text and body text.
export function refusalDetail(statusText, bodyText) {
  let detail = statusText || 'Request failed';
  if (!bodyText) return detail;
  let parsed;
  try {
    parsed = JSON.parse(bodyText);
  } catch {
    return firstChars(bodyText, DETAIL_TEXT_LIMIT);
  }
  const inner = parsed !== null && typeof parsed === 'object' ? parsed.detail : undefined;
  if (typeof inner === 'string') detail = inner;
  else detail = JSON.stringify(inner !== undefined && inner !== null ? inner : parsed);
  return detail;
}

export class Api {
  constructor(baseUrl = '', token = '') {
    this.baseUrl = baseUrl;
    this.token = token;
  }

  // Sends one request and resolves to the reply's JSON value (null for 204
  // or an empty body). Options: method, body (sent as JSON), timeout (ms),
  // signal (a caller's abort, reported as "Request cancelled"). A client
  // without an address (a bot whose engine is not running) sends nothing and
  // fails at once as not reached.
  async request(path, { method = 'GET', body, timeout = DEFAULT_TIMEOUT_MS, signal } = {}) {
    if (!this.baseUrl) throw new ApiError(0, NOT_REACHED);
    const abort = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      abort.abort();
    }, timeout);
    const onCallerAbort = () => abort.abort();
    if (signal) {
      if (signal.aborted) abort.abort();
      else signal.addEventListener('abort', onCallerAbort, { once: true });
    }
    const transportError = () => {
      if (timedOut) return new ApiError(0, 'Request timed out');
      if (signal && signal.aborted) return new ApiError(0, 'Request cancelled');
      return new ApiError(0, NOT_REACHED);
    };

    const headers = { Authorization: `Bearer ${this.token}` };
    const init = { method, headers, signal: abort.signal };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }

    try {
      let reply;
      try {
        reply = await fetch(this.baseUrl + path, init);
      } catch {
        throw transportError();
      }
      if (!reply.ok) {
        let text = '';
        try {
          text = await reply.text();
        } catch {
          // An unreadable body leaves the status text as the explanation.
        }
        throw new ApiError(reply.status, refusalDetail(reply.statusText, text));
      }
      let text;
      try {
        text = await reply.text();
      } catch {
        throw transportError();
      }
      if (reply.status === 204 || text === '') return null;
      return JSON.parse(text);
    } finally {
      clearTimeout(timer);
      if (signal) signal.removeEventListener('abort', onCallerAbort);
    }
  }

  status(options = {}) {
    return this.request('/status', options);
  }

  config(options = {}) {
    return this.request('/config', options);
  }

  positions(options = {}) {
    return this.request('/positions', options);
  }

  trades(limit = 500, options = {}) {
    return this.request(`/trades?limit=${encodeURIComponent(decimalText(limit))}`, options);
  }

  logs(lines = 400, options = {}) {
    return this.request(`/logs?lines=${encodeURIComponent(decimalText(lines))}`, {
      timeout: 20000,
      ...options,
    });
  }

  patchConfig(fields) {
    return this.request('/config', { method: 'PATCH', body: fields });
  }

  pause() {
    return this.request('/pause', { method: 'POST' });
  }

  resume() {
    return this.request('/resume', { method: 'POST' });
  }

  closeAll() {
    return this.request('/positions/close-all', { method: 'POST', timeout: 60000 });
  }

  closePosition(id) {
    return this.request(`/positions/${encodeURIComponent(String(id))}/close`, {
      method: 'POST',
      timeout: 30000,
    });
  }

  deposit(amount) {
    return this.request(`/paper/deposit?amount=${encodeURIComponent(decimalText(amount))}`, {
      method: 'POST',
    });
  }
}
