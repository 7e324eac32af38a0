// Labels from tickers and questions: the sport, the matchup, the backed
// competitor, the short ticker, the market cell's markup and close reasons.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  backedName,
  marketNameHtml,
  matchupLabel,
  reasonLabel,
  shortTicker,
  sportLabel,
} from '../../../webui/js/labels.js';

describe('sportLabel', () => {
  const cases = [
    [undefined, '—'],
    ['', '—'],
    ['KXBBSERIEAGAME-26MAR14JUVMIL-JUV', 'BASKETBALL'],
    ['KXSERIEAGAME-26MAR14JUVMIL-JUV', 'SOCCER'],
    ['KXWNBAGAME-26JUN14LVANYL-LVA', 'WNBA'],
    ['KXNBAGAME-26MAR14LALBOS-LAL', 'NBA'],
    ['KXMVENFLSINGLEGAME-S2026ABC', 'MULTI'],
    ['KXNFLPARLAY-26SEP14', 'MULTI'],
    ['KXNBAMENTION-26MAR14', 'MULTI'],
    ['KXUFCFIGHT-26MAR14JONMIO-JON', 'UFC'],
    ['KXBOXING-26MAR14', 'BOXING'],
    ['KXMMAFIGHT-26MAR14', 'MMA'],
    ['KXVALORANTGAME-26MAR14', 'ESPORTS'],
    ['KXLOLGAME-26MAR14T1GEN-T1', 'ESPORTS'],
    ['KXATPMATCH-26MAR14SINALC-SIN', 'TENNIS'],
    ['KXTABLETENNISMATCH-26MAR14', 'TENNIS'],
    ['KXMLBGAME-26APR14NYYBOS-NYY', 'MLB'],
    ['KXNHLGAME-26MAR14BOSNYR-BOS', 'NHL'],
    ['KXNFLGAME-26SEP14KCBUF-KC', 'NFL'],
    ['KXKBOGAME-26APR14', 'BASEBALL'],
    ['KXIPLGAME-26APR14', 'CRICKET'],
    ['KXEPLGAME-26MAR14ARSCHE-ARS', 'SOCCER'],
    ['KXPGATOUR-26APR14', 'GOLF'],
    ['KXRUGBYGAME-26MAR14', 'RUGBY'],
    ['KXLACROSSEGAME-26MAR14', 'LACROSSE'],
    ['KXPICKLEBALLGAME-26MAR14', 'PICKLEBALL'],
    ['KXDARTSMATCH-26MAR14', 'DARTS'],
    ['KXCHESSMATCH-26MAR14', 'CHESS'],
    ['KXSQUASHMATCH-26MAR14', 'SQUASH'],
    ['KXCURLINGGAME-26MAR14', 'CURLING'],
    ['KXF1RACE-26MAR14', 'MOTORSPORT'],
    ['KXHANDBALLMATCH-26MAR14', 'HANDBALL'],
    ['KXJAIALAIGAME', 'JAIALAI'],
    ['kxmatch-26mar14', 'OTHER'],
    ['KXGAME', 'OTHER'],
    ['POLITICS', 'POLITICS'],
  ];
  for (const [id, label] of cases) it(`${String(id)} → ${label}`, () => assert.equal(sportLabel(id), label));
});

describe('shortTicker', () => {
  const cases = [
    ['KXNBAGAME-26MAR14LALBOS-LAL', '26MAR14LALBOS-LAL'],
    ['NODASH', 'NODASH'],
    [undefined, '—'],
  ];
  for (const [id, short] of cases) it(`${String(id)} → ${short}`, () => assert.equal(shortTicker(id), short));
});

describe('matchupLabel', () => {
  const ID = 'KXATPMATCH-26MAR14SINALC-SIN';
  const cases = [
    ['Will Jannik Sinner win the Sinner vs Alcaraz: Miami Open Semifinal match?', 'Sinner vs Alcaraz'],
    ['Los Angeles L vs Boston Winner? — Tipoff 7:30 PM ET', 'Los Angeles L vs Boston'],
    ['Game 6: Boston at New York Winner?', 'Boston at New York'],
    ['Will Arsenal win? — Arsenal vs. Chelsea', 'Arsenal vs. Chelsea'],
    ['Will Sinner win his next match?', '26MAR14SINALC-SIN'],
    ['Jones vs Miocic professional fight', 'Jones vs Miocic'],
    ['Kansas City at Buffalo in the AFC Championship', 'Kansas City at Buffalo'],
    ['Will the Rangers beat Boston by a goal?', '26MAR14SINALC-SIN'],
    ['WILL T1 VS GEN.G GAME 3 WINNER?', 'T1 VS GEN.G'],
    ['Lakers vs Celtics,. ?', 'Lakers vs Celtics'],
    [undefined, '26MAR14SINALC-SIN'],
  ];
  for (const [question, label] of cases) {
    it(`${String(question)} → ${label}`, () => assert.equal(matchupLabel(question, ID), label));
  }
});

describe('backedName', () => {
  const cases = [
    // [question, market id, side, backed]
    ['Will Jannik Sinner win the Sinner vs Alcaraz: Miami Open Final match?', 'KXATPMATCH-26MAR14SINALC-SIN', 'YES', 'Sinner'],
    ['Will Jannik Sinner win the Sinner vs Alcaraz: Miami Open Final match?', 'KXATPMATCH-26MAR14SINALC-SIN', 'no', 'Alcaraz'],
    ['Los Angeles Lakers vs Boston Celtics Winner? — Boston Celtics', 'KXNBAGAME-26MAR14LALBOS-BOS', 'yes', 'Boston Celtics'],
    ['Los Angeles Lakers vs Boston Celtics Winner? — Boston Celtics', 'KXNBAGAME-26MAR14LALBOS-BOS', 'NO', 'Los Angeles Lakers'],
    ['Carlos Alcaraz vs Jannik Sinner Winner?', 'KXATPMATCH-26MAR14ALCSIN-SIN', 'YES', 'Jannik Sinner'],
    ['Carlos Alcaraz vs Jannik Sinner Winner?', 'KXATPMATCH-26MAR14ALCSIN-AL', 'YES', ''],
    ['Los Angeles Lakers vs Boston Celtics Winner?', 'KXNBAGAME-26MAR14LALBOS-LAL', 'YES', ''],
    ['Will Boston win the Boston Bruins vs Boston Celtics game?', 'KXNHLGAME-26MAR14-BOS', 'YES', ''],
    ['Sinner vs Alcaraz: will Sinner win by a set score of 3-0?', 'KXATPMATCH-26MAR14SINALC-SIN', 'YES', ''],
    ['Lakers vs Celtics: over 220.5 points?', 'KXNBAGAME-26MAR14LALBOS-LAL', 'NO', ''],
    ['Lakers vs Celtics O/U 220.5', 'KXNBAGAME-26MAR14LALBOS-LAK', 'NO', ''],
    ['Will the Lakers win tonight?', 'KXNBAGAME-26MAR14LALBOS-LAK', 'YES', ''],
    [undefined, undefined, 'YES', ''],
  ];
  for (const [question, id, side, backed] of cases) {
    it(`${String(question)} / ${String(id)} / ${side} → ${backed || '(empty)'}`, () =>
      assert.equal(backedName(question, id, side), backed));
  }
});

describe('marketNameHtml', () => {
  it('escapes the matchup and the backed competitor', () => {
    const row = {
      question: 'Will <b>Zed</b> win the <b>Zed</b> vs <img src=x onerror=alert(1)> Winner?',
      market_id: 'KXATPMATCH-26-ZED',
      side: 'YES',
    };
    assert.equal(
      marketNameHtml(row),
      '&lt;b&gt;Zed&lt;/b&gt; vs &lt;img src=x onerror=alert(1)&gt;<span class="muted"> · on &lt;b&gt;Zed&lt;/b&gt;</span>',
    );
  });

  it('shows the matchup alone when the backed side is not certain', () => {
    assert.equal(marketNameHtml({ question: 'A & B vs C Winner?', market_id: 'X-1', side: 'YES' }), 'A &amp; B vs C');
    assert.equal(marketNameHtml(null), '—');
  });
});

describe('reasonLabel', () => {
  const cases = [
    ['TP', 'Take profit'],
    ['SL', 'Stop loss'],
    ['SETTLE_WIN', 'Won at settlement'],
    ['SETTLE_LOSS', 'Lost at settlement'],
    ['SETTLE_VOID', 'Voided'],
    ['RELEASE', 'Released'],
    ['AGE', 'Held too long'],
    ['MANUAL', 'Closed manually'],
    ['MANUAL_API', 'MANUAL_API'],
    ['MANUAL_API_ALL', 'MANUAL_API_ALL'],
    ['toString', 'toString'],
    ['', 'Unknown'],
    [undefined, 'Unknown'],
  ];
  for (const [reason, label] of cases) it(`${String(reason)} → ${label}`, () => assert.equal(reasonLabel(reason), label));
});
