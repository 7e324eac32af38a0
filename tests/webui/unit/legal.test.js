// Unit tests of the legal documents module: the Markdown renderer, the documents the viewer
// lists as the engine serves them, the loader and its cache, renderDocInto, and the
// documents shipped with the page.
import assert from 'node:assert/strict';
import {readdirSync, readFileSync} from 'node:fs';
import {after, before, describe, test} from 'node:test';

import {engineFolders, startEngine} from '../support/engines.js';

const MODULE_URL = new URL('../../../webui/js/legal/docs.js', import.meta.url);
const LEGAL_DIR = new URL('../../../webui/legal/', import.meta.url);

const {DOCS, MUST_ACCEPT, renderMarkdown} = await import(MODULE_URL);

// The terms version the desktop application records when the user accepts.
const TERMS_VERSION = '2026-09-06';

const ERROR_PARAGRAPH =
    '<p class="doc-error">This document couldn&#39;t be opened on this computer. ' +
    'You can always read it at our website.</p>';

// A fresh copy of the module, so every loader test starts with an empty cache.
let freshCount = 0;
async function freshDocsModule() {
  freshCount += 1;
  return import(`${MODULE_URL.href}?fresh=${freshCount}`);
}

// Replaces fetch for one test; answers from `files` (name -> text), 404 for anything else,
// and holds back the names in `held` until release(name) is called.
function fakeFetch(files, held = []) {
  const requests = [];
  const releases = new Map();
  const answer = (path) => {
    const name = path.replace(/^legal\//, '');
    return name in files && path.startsWith('legal/') ? new Response(files[name]) :
                                                        new Response('missing', {status: 404});
  };
  const original = globalThis.fetch;
  globalThis.fetch = (path) => {
    requests.push(path);
    const name = path.replace(/^legal\//, '');
    if (!held.includes(name)) return Promise.resolve(answer(path));
    return new Promise((resolve) => releases.set(name, () => resolve(answer(path))));
  };
  return {
    requests,
    release: (name) => releases.get(name)(),
    restore: () => {
      globalThis.fetch = original;
    },
  };
}

describe('renderMarkdown', () => {
  // clang-format off
  const cases = [
    ["bold, plain word, italics", "**strong** and *soft*",
     "<p><strong>strong</strong> and <em>soft</em></p>"],
    ["a link shows only its text", "Read the [Risk Disclosure](RISK.md) first.",
     "<p>Read the Risk Disclosure first.</p>"],
    ["markup in a document stays text", "<script>alert('x & \"y\"')</script>",
     "<p>&lt;script&gt;alert(&#39;x &amp; &quot;y&quot;&#39;)&lt;/script&gt;</p>"],
    ["a tag inside a link target leaves nothing behind", "[click](<b>x</b>)", "<p>click</p>"],
    ["inline code", "the file `api_token` here", "<p>the file <code>api_token</code> here</p>"],
    ["table with a separator row: ordinary cells only",
     "| What | Where |\n|---|:---:|\n| key | store |",
     '<div class="doc-table"><table><tbody>\n<tr><td>What</td><td>Where</td></tr>\n' +
         "<tr><td>key</td><td>store</td></tr>\n</tbody></table></div>"],
    ["a table ends at the next other line", "| a |\ntext",
     '<div class="doc-table"><table><tbody>\n<tr><td>a</td></tr>\n</tbody></table></div>\n' +
         "<p>text</p>"],
    ["a wrapped bullet stays one item", "- first line\n  goes on\n- second",
     "<ul>\n<li>first line goes on</li>\n<li>second</li>\n</ul>"],
    ["a wrapped clause is one clause paragraph", "(a) first clause\n(b) second clause\n    wraps",
     '<p class="clause">(a) first clause</p>\n<p class="clause">(b) second clause wraps</p>'],
    ["a blank line separates paragraphs", "one\n\ntwo", "<p>one</p>\n<p>two</p>"],
    ["lines without a blank line are one paragraph", "one\ntwo", "<p>one two</p>"],
    ["headings of each level", "# One\n### Three\n###### Six\n####### Seven",
     "<h1>One</h1>\n<h3>Three</h3>\n<h6>Six</h6>\n<p>####### Seven</p>"],
    ["a heading needs a space", "#tag", "<p>#tag</p>"],
    ["each quotation line is its own quotation", "> first *one*\n> second",
     "<blockquote>first <em>one</em></blockquote>\n<blockquote>second</blockquote>"],
    ["rules of dashes and asterisks end the paragraph", "text\n---\n  *****  ",
     "<p>text</p>\n<hr>\n<hr>"],
    ["ordered list keeps no numbers", "1. first\n2. second\n10. tenth",
     "<ol>\n<li>first</li>\n<li>second</li>\n<li>tenth</li>\n</ol>"],
    ["switching list kinds closes the first list", "- dash\n* star\n1. one",
     "<ul>\n<li>dash</li>\n<li>star</li>\n</ul>\n<ol>\n<li>one</li>\n</ol>"],
    ["a paragraph before a list is flushed", "intro:\n- item",
     "<p>intro:</p>\n<ul>\n<li>item</li>\n</ul>"],
    ["a clause closes an open list", "- item\n(c) clause",
     '<ul>\n<li>item</li>\n</ul>\n<p class="clause">(c) clause</p>'],
    ["carriage returns and trailing spaces are dropped", "one  \r\ntwo\r\n", "<p>one two</p>"],
    ["nothing in, nothing out", "\n\n  \n", ""],
  ];
  // clang-format on
  for (const [name, source, expected] of cases) {
    test(name, () => assert.equal(renderMarkdown(source), expected));
  }
});

describe('document list', () => {
  // The page as a real engine serves it on its web UI route.
  let engine;
  before(async () => {
    engine = await startEngine({mode: 'sim', ...engineFolders()});
  });
  after(() => engine?.stop());

  test('every listed document is served with the page and opens under its tab title', async (t) => {
    const original = globalThis.fetch;
    globalThis.fetch = (path, init) => original(new URL(path, `${engine.url}/ui/`), init);
    t.after(() => {
      globalThis.fetch = original;
    });
    const {renderDocInto} = await freshDocsModule();
    for (const [name, title] of Object.entries(DOCS)) {
      const body = {innerHTML: '', scrollTop: 0};
      assert.equal(await renderDocInto(body, name), true, name);
      assert.equal(body.innerHTML.split('\n')[0], `<h1>${title}</h1>`, name);
    }
  });

  test('every shipped document is listed, and the ones to accept are among them', () => {
    const shipped = readdirSync(LEGAL_DIR).filter((name) => name.endsWith('.md'));
    assert.deepEqual(Object.keys(DOCS).sort(), shipped.sort());
    assert.ok(MUST_ACCEPT.length > 0);
    for (const name of MUST_ACCEPT) assert.ok(name in DOCS, name);
    // The acceptance records the licence's version.
    assert.ok(MUST_ACCEPT.includes('EULA.md'));
  });
});

describe('loadDoc', () => {
  test('fetches relative to the page once, then answers from the cache', async (t) => {
    const fetch = fakeFetch({'EULA.md': '# Terms'});
    t.after(fetch.restore);
    const {loadDoc} = await freshDocsModule();
    assert.equal(await loadDoc('EULA.md'), '# Terms');
    assert.equal(await loadDoc('EULA.md'), '# Terms');
    assert.deepEqual(fetch.requests, ['legal/EULA.md']);
  });

  test('a failed fetch names the file and is tried again next time', async (t) => {
    const files = {};
    const fetch = fakeFetch(files);
    t.after(fetch.restore);
    const {loadDoc} = await freshDocsModule();
    await assert.rejects(loadDoc('RISK.md'), {message: 'could not load RISK.md'});
    files['RISK.md'] = '# Risk';
    assert.equal(await loadDoc('RISK.md'), '# Risk');
    assert.deepEqual(fetch.requests, ['legal/RISK.md', 'legal/RISK.md']);
  });
});

describe('renderDocInto', () => {
  test('success fills the element and scrolls it to the top', async (t) => {
    const fetch = fakeFetch({'EULA.md': '# Terms\n\n**bold**'});
    t.after(fetch.restore);
    const {renderDocInto} = await freshDocsModule();
    const body = {innerHTML: 'Loading…', scrollTop: 420};
    assert.equal(await renderDocInto(body, 'EULA.md'), true);
    assert.equal(body.innerHTML, '<h1>Terms</h1>\n<p><strong>bold</strong></p>');
    assert.equal(body.scrollTop, 0);
  });

  test('a document that can\'t be loaded shows the error paragraph', async (t) => {
    const fetch = fakeFetch({});
    t.after(fetch.restore);
    const {renderDocInto} = await freshDocsModule();
    const body = {innerHTML: 'Loading…', scrollTop: 0};
    assert.equal(await renderDocInto(body, 'PRIVACY.md'), false);
    assert.equal(body.innerHTML, ERROR_PARAGRAPH);
  });

  test('a fetch rejected by the network also shows the error paragraph', async (t) => {
    const original = globalThis.fetch;
    globalThis.fetch = () => Promise.reject(new TypeError('Failed to fetch'));
    t.after(() => {
      globalThis.fetch = original;
    });
    const {renderDocInto} = await freshDocsModule();
    const body = {innerHTML: 'Loading…', scrollTop: 0};
    assert.equal(await renderDocInto(body, 'EULA.md'), false);
    assert.equal(body.innerHTML, ERROR_PARAGRAPH);
  });

  test('a late fetch fills the cache but leaves the newer document in the body', async (t) => {
    const fetch = fakeFetch({'EULA.md': '# Terms', 'RISK.md': '# Risk'}, ['EULA.md']);
    t.after(fetch.restore);
    const {renderDocInto, loadDoc} = await freshDocsModule();
    const body = {innerHTML: 'Loading…', scrollTop: 0};
    const eula = renderDocInto(body, 'EULA.md');
    assert.equal(await renderDocInto(body, 'RISK.md'), true);
    assert.equal(body.innerHTML, '<h1>Risk</h1>');
    fetch.release('EULA.md');
    assert.equal(await eula, true);
    assert.equal(body.innerHTML, '<h1>Risk</h1>');
    assert.equal(await loadDoc('EULA.md'), '# Terms');
    assert.deepEqual(fetch.requests, ['legal/EULA.md', 'legal/RISK.md']);
  });

  test('a late failure leaves the newer document in place too', async (t) => {
    const fetch = fakeFetch({'RISK.md': '# Risk'}, ['EULA.md']);
    t.after(fetch.restore);
    const {renderDocInto} = await freshDocsModule();
    const body = {innerHTML: 'Loading…', scrollTop: 0};
    const eula = renderDocInto(body, 'EULA.md');
    await renderDocInto(body, 'RISK.md');
    fetch.release('EULA.md');
    assert.equal(await eula, false);
    assert.equal(body.innerHTML, '<h1>Risk</h1>');
  });

  test('each element follows only its own latest opening', async (t) => {
    const fetch = fakeFetch({'EULA.md': '# Terms', 'RISK.md': '# Risk'}, ['EULA.md']);
    t.after(fetch.restore);
    const {renderDocInto} = await freshDocsModule();
    const viewer = {innerHTML: '', scrollTop: 0};
    const acceptance = {innerHTML: '', scrollTop: 0};
    const eula = renderDocInto(viewer, 'EULA.md');
    await renderDocInto(acceptance, 'RISK.md');
    fetch.release('EULA.md');
    await eula;
    assert.equal(viewer.innerHTML, '<h1>Terms</h1>');
    assert.equal(acceptance.innerHTML, '<h1>Risk</h1>');
  });
});

describe('shipped documents', () => {
  const MONTHS = [
    'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'
  ];
  const expected = {
    'EULA.md': {version: '1.1', date: '6 September 2026', sections: 20},
    'RISK.md': {version: '1.0', date: '30 August 2026', sections: 9},
    'REFUNDS.md': {version: '1.1', date: '6 September 2026', sections: 8},
    'PRIVACY.md': {version: '1.1', date: '6 September 2026', sections: 12},
  };
  const rendered = (name) => renderMarkdown(readFileSync(new URL(name, LEGAL_DIR), 'utf8'));
  const isoDate = (text) => {
    const [day, month, year] = text.split(' ');
    const m = String(MONTHS.indexOf(month) + 1).padStart(2, '0');
    return `${year}-${m}-${day.padStart(2, '0')}`;
  };

  for (const [name, title] of Object.entries(DOCS)) {
    describe(name, () => {
      const html = rendered(name);
      const blocks = html.split('\n');
      const {version, date, sections} = expected[name];

      test('opens with title, product name, version and date, then a rule', () => {
        assert.equal(blocks[0], `<h1>${title}</h1>`);
        assert.equal(blocks[1], '<p><strong>Marrowind</strong></p>');
        assert.equal(blocks[2], `<p>Version ${version} · Effective ${date}</p>`);
        const firstSection = blocks.findIndex((b) => b.startsWith('<h2>'));
        assert.equal(blocks[firstSection - 1], '<hr>');
        assert.ok(blocks.slice(3, firstSection - 1).every((b) => b.startsWith('<p>')));
      });

      test('numbered sections run in order', () => {
        const numbers = [...html.matchAll(/<h2>(\d+)\. /g)].map((m) => Number(m[1]));
        assert.deepEqual(numbers, Array.from({length: sections}, (_, i) => i + 1));
      });

      test('no Markdown syntax is left in the rendered text', () => {
        for (const leftover of ['**', '`', '](', '|']) {
          assert.ok(!html.includes(leftover), `${leftover} left in ${name}`);
        }
        const text = html.replace(/<[^>]+>/g, '\n');
        assert.doesNotMatch(text, /^\s*#/m);
        assert.doesNotMatch(text, /\*/);
      });

      test('ends with how to reach the seller', () => {
        assert.match(blocks.at(-1), /Quorvane.*through our website/);
      });
    });
  }

  // The user accepts these texts as they are: a link shows as its text, so
  // anything still in brackets is a blank left to fill in.
  test('no bracketed placeholder is left', () => {
    for (const name of Object.keys(DOCS)) {
      const left = [...rendered(name).matchAll(/\[[^\]]*\]/g)].map(([found]) => found);
      assert.deepEqual(left, [], name);
    }
  });

  test('the licence takes effect on the terms version\'s date', () => {
    const line = rendered('EULA.md').split('\n')[2];
    assert.equal(isoDate(line.match(/Effective (.+)<\/p>/)[1]), TERMS_VERSION);
  });

  test('the licence has a preamble naming the risk disclosure, and clause lines', () => {
    const html = rendered('EULA.md');
    const preamble = html.split('\n')[3];
    assert.match(preamble, /^<p>.*Risk Disclosure.* is part of this agreement/);
    assert.match(html, /<p class="clause">\(a\) /);
    assert.match(html, /<p class="clause">\(b\) /);
  });

  test('the risk disclosure lists the risks of automated trading', () => {
    const html = rendered('RISK.md');
    const list = html.match(/<ul>\n([\s\S]*?)\n<\/ul>/)[1].split('\n');
    const topics = [
      'Running unwatched', 'Defects', 'Outages', 'Exchange interface changes', 'Bad data', 'Fills',
      'Stops not guaranteed', 'Wrong settings'
    ];
    assert.deepEqual(list.map((item) => item.match(/^<li>([^:]+):/)[1]), topics);
  });

  test('the privacy policy has its two tables', () => {
    const html = rendered('PRIVACY.md');
    assert.equal(html.match(/<div class="doc-table">/g).length, 2);
    assert.match(html, /<tr><td>What<\/td><td>Where it is kept<\/td><\/tr>/);
    assert.match(html, /<tr><td>Where<\/td><td>What is processed there<\/td>/);
  });
});
