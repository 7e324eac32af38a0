// Where the bots answer: the local (or hand-started) engines at one host and
// two ports, or the user's own server with one path per bot.

export const DEFAULT_HOST = '127.0.0.1';

// The host part of what the user typed: a leading "http://" or "https://"
// removed, cut at the first ":"; empty gives the default host.
export function reduceHost(address) {
  const text = String(address || DEFAULT_HOST).replace(/^https?:\/\//i, '');
  const colon = text.indexOf(':');
  const host = colon === -1 ? text : text.slice(0, colon);
  return host || DEFAULT_HOST;
}

export function isRemoteSettings(settings) {
  const remote = settings && settings.remote;
  return Boolean(remote && typeof remote.url === 'string' && remote.url !== '');
}

// The server's address for one bot: "/live" for the live bot, "/paper" for
// anything else, after the url without its trailing slashes.
export function remoteBaseFor(settings, mode) {
  const url = String(settings.remote.url).replace(/\/+$/, '');
  return url + (mode === 'live' ? '/live' : '/paper');
}

// The address of a local bot, or '' while its port is not known (inside the
// window: the shell reports no running engine for it).
export function localBaseFor(settings, mode) {
  const port = mode === 'live' ? settings.livePort : settings.simPort;
  if (port === null || port === undefined || port === '') return '';
  return `http://${reduceHost(settings.host)}:${port}`;
}

export function baseUrlFor(settings, mode) {
  return isRemoteSettings(settings) ? remoteBaseFor(settings, mode) : localBaseFor(settings, mode);
}

export function tokenFor(settings) {
  return isRemoteSettings(settings) ? String(settings.remote.token ?? '') : String(settings.token ?? '');
}

export function otherMode(mode) {
  return mode === 'live' ? 'paper' : 'live';
}
