// The escaping html template: what an interpolated value becomes, and how a
// template written over several lines reads.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { html, join, trusted } from '../../../webui/js/html.js';

describe('html', () => {
  const name = `<img src=x onerror="go('&')">`;
  const cases = [
    ['escapes text', html`<b>${name}</b>`, '<b>&lt;img src=x onerror=&quot;go(&#39;&amp;&#39;)&quot;&gt;</b>'],
    ['escapes inside an attribute', html`<td title="${name}">`, '<td title="&lt;img src=x onerror=&quot;go(&#39;&amp;&#39;)&quot;&gt;">'],
    ['keeps its own fragments', html`<p>${html`<b>${'a<b'}</b>`}</p>`, '<p><b>a&lt;b</b></p>'],
    ['keeps trusted markup', html`<p>${trusted('<br>')}</p>`, '<p><br></p>'],
    ['joins a list, escaping its items', html`<ul>${['<x>', html`<li>y</li>`]}</ul>`, '<ul>&lt;x&gt;<li>y</li></ul>'],
    ['writes numbers and true, not null, undefined or false', html`${0}|${1.5}|${true}|${null}|${undefined}|${false}`, '0|1.5|true|||'],
    ['joins with a separator', join(['a&', html`<i>b</i>`], html`<br>`), 'a&amp;<br><i>b</i>'],
    ['drops a line break between tags', html`<div>
        <span>x</span>
      </div>`, '<div><span>x</span></div>'],
    ['drops a line break next to a value', html`<div>
        ${'a'}
        ${'b'}
      </div>`, '<div>ab</div>'],
    ['reads a line break in text or a tag as one space', html`<p class="x"
        id="y">one
        two ${'v'}
        three</p>`, '<p class="x" id="y">one two v three</p>'],
    ['keeps a space before an inline tag on the next line', html`go to
        <b>${'here'}</b>`, 'go to <b>here</b>'],
  ];
  for (const [label, markup, text] of cases) {
    it(label, () => assert.equal(String(markup), text));
  }
});
