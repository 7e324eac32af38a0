// Short readable labels from exchange tickers and market questions: the
// sport or league, the matchup, the competitor a position backs, and the
// close reasons. Pure functions.

import { html } from './html.js';

const MULTI_LEG_HINTS = ['MVE', 'PARLAY', 'MULTI', 'MENTION', 'OCCUR'];

// (needles, label), tried row by row, needles in order; the first hit wins.
const SPORT_RULES = [
  [['UFC'], 'UFC'],
  [['BOXING'], 'BOXING'],
  [['MMA'], 'MMA'],
  [['ROCKETLEAGUE', 'CS2', 'VALORANT', 'DOTA', 'OVERWATCH', 'LOL'], 'ESPORTS'],
  [['ATP', 'WTA', 'ITF', 'TENNIS'], 'TENNIS'],
  [['MLB'], 'MLB'],
  [['WNBA'], 'WNBA'],
  [['NBA'], 'NBA'],
  [['NHL'], 'NHL'],
  [['NFL'], 'NFL'],
  [['NPB', 'KBO', 'LMB', 'BSN'], 'BASEBALL'],
  [['IPL', 'PSL', 'T20', 'ODI', 'CRICKET'], 'CRICKET'],
  [
    ['EPL', 'BUNDESLIGA', 'LALIGA', 'MLS', 'LIGUE1', 'EREDIVISIE', 'LIGAMX', 'BRASILEIRO', 'SERIEA', 'WCGAME',
      'SOCCER'],
    'SOCCER',
  ],
  [['PGA', 'GOLF'], 'GOLF'],
  [['RUGBY'], 'RUGBY'],
  [['LACROSSE'], 'LACROSSE'],
  [['PICKLEBALL'], 'PICKLEBALL'],
  [['DARTS'], 'DARTS'],
  [['CHESS'], 'CHESS'],
  [['SQUASH'], 'SQUASH'],
  [['CURLING'], 'CURLING'],
  [['F1', 'NASCAR'], 'MOTORSPORT'],
];

const REASON_LABELS = Object.freeze({
  TP: 'Take profit',
  SL: 'Stop loss',
  SETTLE_WIN: 'Won at settlement',
  SETTLE_LOSS: 'Lost at settlement',
  SETTLE_VOID: 'Voided',
  RELEASE: 'Released',
  AGE: 'Held too long',
  MANUAL: 'Closed manually',
});

function isMissing(v) {
  return v === null || v === undefined || v === '';
}

// A short upper-case sport or league label for a ticker.
export function sportLabel(marketId) {
  if (isMissing(marketId)) return '—';
  const head = String(marketId).split('-')[0].toUpperCase().replace(/^KX/, '');
  if (MULTI_LEG_HINTS.some((hint) => head.includes(hint))) return 'MULTI';
  if (head.startsWith('BB')) return 'BASKETBALL';
  for (const [needles, label] of SPORT_RULES) {
    if (needles.some((needle) => head.includes(needle))) return label;
  }
  return head.replace(/(GAME|MATCH|FIGHT)$/, '') || 'OTHER';
}

// The ticker without its series prefix.
export function shortTicker(id) {
  if (isMissing(id)) return '—';
  const text = String(id);
  const dash = text.indexOf('-');
  return dash === -1 ? text : text.slice(dash + 1);
}

const CONTEST_SEPARATOR = /\s(?:vs\.?|at)\s/i;
const CUT_WORDS = /\s*(?:professional|\b(?:match|game|fight|winner|in the|by a)\b)/i;

// The contest named by one part of a question, or null.
function contestOf(part) {
  let text = part.trim();
  text = text.replace(/^will\s+.+?\s+win\s+(?:the\s+)?/i, '');
  text = text.replace(/^will\s+/i, '');
  text = text.replace(/^game\s+\d+:\s*/i, '');
  text = text.split(':')[0];
  const cut = CUT_WORDS.exec(text);
  if (cut) text = text.slice(0, cut.index);
  text = text.replace(/[?.,\s]+$/, '');
  return CONTEST_SEPARATOR.test(text) ? text : null;
}

// "<first> vs <second>" (or "at") from a question, or null.
function matchupOf(question) {
  if (isMissing(question)) return null;
  for (const part of String(question).split(' — ')) {
    const contest = contestOf(part);
    if (contest) return contest;
  }
  return null;
}

export function matchupLabel(question, marketId) {
  return matchupOf(question) ?? shortTicker(marketId);
}

// Runs of three or more letters, lower-cased.
function wordsOf(text) {
  return String(text).toLowerCase().match(/\p{L}{3,}/gu) ?? [];
}

// The one half that `picks` accepts, or null when none or both do.
function onlyOne(halves, picks) {
  const picked = halves.filter(picks);
  return picked.length === 1 ? picked[0] : null;
}

// The competitor a position on `side` backs, or "" when not certain.
export function backedName(question, marketId, side) {
  const q = isMissing(question) ? '' : String(question);
  // On exact-score and over/under markets a NO is not the other competitor.
  if (/\b(?:by a set score|o\/u|over|under)\b/i.test(q)) return '';
  const matchup = matchupOf(q);
  if (!matchup) return '';
  const separator = CONTEST_SEPARATOR.exec(matchup);
  const halves = [
    matchup.slice(0, separator.index).trim(),
    matchup.slice(separator.index + separator[0].length).trim(),
  ];
  if (!halves[0] || !halves[1]) return '';

  const tests = [];
  const subject = /^will\s+(.+?)\s+win\s/i.exec(q);
  if (subject) {
    const subjectWords = wordsOf(subject[1]);
    tests.push((half) => wordsOf(half).some((w) => subjectWords.includes(w)));
  }
  const lastDash = q.lastIndexOf(' — ');
  if (lastDash !== -1) {
    const tail = q.slice(lastDash + 3).toLowerCase().replace(/\P{L}/gu, '');
    tests.push((half) => wordsOf(half).some((w) => tail.includes(w)));
  }
  const idTail = isMissing(marketId) ? '' : String(marketId).split('-').pop().toLowerCase();
  if (idTail.length >= 3) tests.push((half) => wordsOf(half).some((w) => w.startsWith(idTail)));

  for (const picks of tests) {
    const yesHalf = onlyOne(halves, picks);
    if (yesHalf === null) continue;
    if (String(side ?? '').toUpperCase() === 'YES') return yesHalf;
    return yesHalf === halves[0] ? halves[1] : halves[0];
  }
  return '';
}

// Markup of a market cell: the escaped matchup and, when known, a muted
// " · on <competitor>".
export function marketNameHtml(row) {
  const r = row ?? {};
  const name = matchupLabel(r.question, r.market_id);
  const backed = backedName(r.question, r.market_id, r.side);
  return String(backed ? html`${name}<span class="muted"> · on ${backed}</span>` : html`${name}`);
}

export function reasonLabel(reason) {
  if (isMissing(reason)) return 'Unknown';
  return Object.prototype.hasOwnProperty.call(REASON_LABELS, reason) ? REASON_LABELS[reason] : String(reason);
}
