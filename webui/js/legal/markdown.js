// The page's own small Markdown renderer for the legal documents.
//
// renderMarkdown(text) -> HTML text. It knows only what the shipped documents use: headings,
// rules, quotations, tables, bullet and numbered lists, "(a)" clause paragraphs and plain
// paragraphs; inline code, bold and italics. Every character of the source is escaped before any
// markup is added, so a document can never inject markup, and links are shown as their text
// alone: following one inside the application's window would leave the reader no way back.
// Pure: no DOM, so it runs in Node as well as in the page.

import {escapeHtml} from '../format.js';

const HEADING = /^(#{1,6})\s+(.+)$/;
const RULE = /^(-{3,}|\*{3,})$/;
const TABLE_SEPARATOR_CELL = /^:?-{2,}:?$/;
const BULLET_ITEM = /^\s*[-*]\s+(.+)$/;
const NUMBERED_ITEM = /^\s*\d+\.\s+(.+)$/;
const CLAUSE = /^\s*\([a-z]\)\s+/;

// Inline rendering: escape first, then code, bold, italics, and links reduced to their text.
function renderInline(text) {
  return escapeHtml(text)
      .replace(/`([^`]+)`/g, '<code>$1</code>')
      .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
      .replace(/(^|[^*])\*([^*]+)\*/g, '$1<em>$2</em>')
      .replace(/\[([^\]]+)\]\(([^)]+)\)/g, '$1');
}

// The cells of a table row: one leading and one trailing "|" removed, split at "|", trimmed.
function tableCells(trimmedLine) {
  let inner = trimmedLine.slice(1);
  if (inner.endsWith('|')) inner = inner.slice(0, -1);
  return inner.split('|').map((cell) => cell.trim());
}

// Collects output fragments while the lines are read; blocks stay open until a line ends them.
class BlockWriter {
  constructor() {
    this.out = [];
    this.list = null;  // null, "ul" or "ol"
    this.pendingItem = null;
    this.tableOpen = false;
    this.paragraph = [];
    this.paragraphClass = null;
  }

  flushParagraph() {
    if (this.paragraph.length > 0) {
      const open = this.paragraphClass ? `<p class="${this.paragraphClass}">` : '<p>';
      this.out.push(`${open}${renderInline(this.paragraph.join(' '))}</p>`);
    }
    this.paragraph = [];
    this.paragraphClass = null;
  }

  closeList() {
    if (this.list === null) return;
    this.writePendingItem();
    this.out.push(`</${this.list}>`);
    this.list = null;
  }

  closeTable() {
    if (!this.tableOpen) return;
    this.out.push('</tbody></table></div>');
    this.tableOpen = false;
  }

  closeAll() {
    this.flushParagraph();
    this.closeList();
    this.closeTable();
  }

  writePendingItem() {
    if (this.pendingItem !== null) this.out.push(`<li>${renderInline(this.pendingItem)}</li>`);
    this.pendingItem = null;
  }

  listItem(kind, text) {
    this.flushParagraph();
    if (this.list !== kind) {
      this.closeList();
      this.out.push(`<${kind}>`);
      this.list = kind;
    } else {
      this.writePendingItem();
    }
    this.pendingItem = text;
  }

  tableRow(cells) {
    this.flushParagraph();
    this.closeList();
    if (!this.tableOpen) {
      this.out.push('<div class="doc-table"><table><tbody>');
      this.tableOpen = true;
    }
    const row = cells.map((cell) => `<td>${renderInline(cell)}</td>`).join('');
    this.out.push(`<tr>${row}</tr>`);
  }

  line(raw) {
    const line = raw.trimEnd();
    const trimmed = line.trim();
    if (trimmed === '') return this.closeAll();

    const heading = HEADING.exec(line);
    if (heading) {
      this.closeAll();
      const level = heading[1].length;
      return this.out.push(`<h${level}>${renderInline(heading[2])}</h${level}>`);
    }
    if (RULE.test(trimmed)) {
      this.closeAll();
      return this.out.push('<hr>');
    }
    if (line.startsWith('> ')) {
      this.closeAll();
      return this.out.push(`<blockquote>${renderInline(line.slice(2))}</blockquote>`);
    }
    if (trimmed.startsWith('|')) {
      const cells = tableCells(trimmed);
      if (cells.every((cell) => TABLE_SEPARATOR_CELL.test(cell))) return;
      return this.tableRow(cells);
    }

    this.closeTable();
    const bullet = BULLET_ITEM.exec(line);
    if (bullet) return this.listItem('ul', bullet[1]);
    const numbered = NUMBERED_ITEM.exec(line);
    if (numbered) return this.listItem('ol', numbered[1]);
    if (CLAUSE.test(line)) {
      this.flushParagraph();
      this.closeList();
      this.paragraphClass = 'clause';
      this.paragraph.push(trimmed);
      return;
    }
    // A wrapped list item stays one item; otherwise the line joins the open paragraph.
    if (this.list !== null) {
      this.pendingItem += ` ${trimmed}`;
    } else {
      this.paragraph.push(trimmed);
    }
  }
}

export function renderMarkdown(text) {
  const writer = new BlockWriter();
  for (const line of String(text).split('\n')) writer.line(line);
  writer.closeAll();
  return writer.out.join('\n');
}
