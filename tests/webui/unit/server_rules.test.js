// The server screen's rules without a browser: which typed addresses are
// refused as private, how a sentence quotes one, how the installer's output
// is cleaned, the phone link,
// the health each bot's status reads as, and the QR code's generator.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { cleanLog } from '../../../webui/js/install_log.js';
import { phoneLink } from '../../../webui/js/phone_link.js';
import { privateAddress, quotedAddress } from '../../../webui/js/server_address.js';
import { healthShown } from '../../../webui/js/views/server_health.js';

// As the desktop's quoted() writes them (desktop/remote/remote_text.cpp):
// [typed, shown]. The text as JavaScript source, so that every escape is seen.
describe('quotedAddress', () => {
  const cases = [
    ['203.0.113.7', "'203.0.113.7'"],
    ['ro\0ot@h', "'ro\\x00ot@h'"],
    ['root@h\n:22', "'root@h\\n:22'"],
    ['a\rb\tc', "'a\\rb\\tc'"],
    ['\x1b[2J\x7f', "'\\x1b[2J\\x7f'"],
    ['back\\slash', "'back\\\\slash'"],
    ['c1\u0085\u009f', "'c1\\u0085\\u009f'"],
    ['line\u2028para\u2029', "'line\\u2028para\\u2029'"],
    ['lone\ud800 surrogate', "'lone\ufffd surrogate'"],
    ["o'neil@h é 😀", "'o'neil@h é 😀'"],
    ['', "''"],
  ];
  for (const [typed, shown] of cases) {
    it(`${JSON.stringify(typed)} → ${shown}`, () => assert.equal(quotedAddress(typed), shown));
  }
});

describe('privateAddress', () => {
  const refused = [
    ['10.0.0.5', '10.0.0.5'],
    ['root@192.168.1.20:2222', '192.168.1.20'],
    ['172.20.1.1', '172.20.1.1'],
    ['127.0.0.1', '127.0.0.1'],
    ['100.64.0.1', '100.64.0.1'],
    ['172.16.0.1', '172.16.0.1'],
    ['172.31.255.255', '172.31.255.255'],
    ['100.127.0.9:22', '100.127.0.9'],
    ['a@b@10.1.2.3', '10.1.2.3'],
    ['010.0.0.1', '010.0.0.1'],
    ['10.999.0.1', '10.999.0.1'],
  ];
  for (const [typed, numbers] of refused) {
    it(`refuses ${typed} as ${numbers}`, () => assert.equal(privateAddress(typed), numbers));
  }
  const passing = [
    '172.32.0.1', '172.15.9.9', '100.128.0.1', '100.63.255.1', '203.0.113.7', 'root@203.0.113.7:2222',
    'my-server.example.com', 'root@localhost:2222', '10.0.0', '10.0.0.5.6', '10.0.0.5:', ' 10.0.0.5', '',
  ];
  for (const typed of passing) {
    it(`passes ${JSON.stringify(typed)}`, () => assert.equal(privateAddress(typed), null));
  }
});

describe('cleanLog', () => {
  it('drops the marker lines, the token among them, and squeezes blank runs', () => {
    const raw = [
      '==> Checking the server',
      'MARROWIND_TOKEN=3f9a0c1d2e',
      '  MARROWIND_URL=https://203.0.113.7.sslip.io  ',
      'MARROWIND_HTTPS_OK',
      '', '', '', '',
      '==> Starting the bots',
      'MARROWIND_ not a marker',
      'marrowind_token=lower case stays',
      'NOT_MARROWIND_TOKEN=stays',
    ].join('\n');
    assert.equal(
      cleanLog(raw),
      '==> Checking the server\n\n==> Starting the bots\nMARROWIND_ not a marker\n' +
        'marrowind_token=lower case stays\nNOT_MARROWIND_TOKEN=stays',
    );
  });

  it('trims, keeps one empty line, reads CRLF and nothing', () => {
    assert.equal(cleanLog('\n\n  one\r\n\r\ntwo\n\n\n'), 'one\n\ntwo');
    assert.equal(cleanLog(''), '');
    assert.equal(cleanLog(null), '');
    assert.equal(cleanLog('MARROWIND_TOKEN=x\nMARROWIND_URL=y'), '');
  });
});

describe('phoneLink', () => {
  const cases = [
    [{ url: 'https://203-0-113-7.sslip.io', token: 'abc' }, 'https://203-0-113-7.sslip.io/live/ui/#token=abc'],
    [{ url: 'https://srv.example/', token: 'abc' }, 'https://srv.example/live/ui/#token=abc'],
    [{ url: 'https://srv.example//', token: 'abc' }, 'https://srv.example/live/ui/#token=abc'],
    [{ url: 'https://srv.example', token: 'a+b/c=d' }, 'https://srv.example/live/ui/#token=a%2Bb%2Fc%3Dd'],
    [{ url: 'https://srv.example', token: 'x y&z#' }, 'https://srv.example/live/ui/#token=x%20y%26z%23'],
  ];
  for (const [record, link] of cases) {
    it(`${record.url} with ${record.token}`, () => assert.equal(phoneLink(record), link));
  }
});

describe('health as shown', () => {
  const rows = [
    ['not read yet', undefined, 'live', '…', ''],
    ['an error', { error: 'Cannot reach bot' }, 'paper', 'not answering', 'neg'],
    ['live without a key', { reply: { dry_run: true, balance: 5 } }, 'live', 'no Kalshi key yet', ''],
    ['live without a key, paused', { reply: { dry_run: true, paused: true } }, 'live', 'no Kalshi key yet', ''],
    ['the simulation (always dry)', { reply: { dry_run: true, balance: 250 } }, 'paper', 'running · $250.00', 'pos'],
    ['waiting for a strategy', { reply: { awaiting_strategy: true, paused: true } }, 'paper', 'waiting for a strategy', ''],
    ['paused', { reply: { paused: true, dry_run: false } }, 'live', 'paused', ''],
    ['running with an account value', { reply: { account_value: 1234.567, balance: 3 } }, 'live', 'running · $1234.57', 'pos'],
    ['running with a balance', { reply: { balance: 99.5 } }, 'paper', 'running · $99.50', 'pos'],
    ['running with neither', { reply: {} }, 'paper', 'running · $0.00', 'pos'],
  ];
  for (const [what, entry, mode, text, tone] of rows) {
    it(what, () => assert.deepEqual(healthShown(entry, mode), { text, tone }));
  }
});

describe('qrCodeSvg', () => {
  it('draws a scalable SVG with 4-pixel cells and a 16-pixel margin', async () => {
    const { qrCodeSvg } = await import('../../../webui/js/qr_code.js');
    const svg = await qrCodeSvg('https://srv.example/live/ui/#token=a%2Bb');
    assert.match(svg, /^<svg /);
    assert.doesNotMatch(svg, /<svg[^>]*\swidth=/, 'no fixed size: it scales with its box');
    const [, size] = svg.match(/viewBox="0 0 (\d+) \1"/);
    assert.equal((Number(size) - 2 * 16) % 4, 0);
    assert.match(svg, /M16,16l4,0/, 'the first finder cell at the margin');
  });

  it('gives nothing for a text no symbol holds', async () => {
    const { qrCodeSvg } = await import('../../../webui/js/qr_code.js');
    assert.equal(await qrCodeSvg(`https://srv.example/live/ui/#token=${'x'.repeat(3000)}`), null);
  });
});
