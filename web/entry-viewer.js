// The viewer: an entry's decoded bytes a page at a time, asked of the worker as they are shown,
// so that a large entry opens at once. Text is code page 437 as DOS showed it (box drawing,
// CR LF line ends); the hex view has the offset, the bytes and the code page 437 column. Bytes
// only ever go into the page as text, never as markup.
import { bytesText } from './format.js';

// Code page 437: the glyphs DOS showed for every byte, controls included.
const LOW = '\u0020\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c' +
  '\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc';
const HIGH = '\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5' +
  '\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192' +
  '\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb' +
  '\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510' +
  '\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567' +
  '\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580' +
  '\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229' +
  '\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0';
export const CP437 = Array.from({ length: 256 }, (_, b) => {
  if (b < 0x20) return LOW[b];
  if (b < 0x7f) return String.fromCharCode(b);
  if (b === 0x7f) return '\u2302';
  return HIGH[b - 0x80];
});

const CR = 0x0d;
const LF = 0x0a;
const TAB = 0x09;

// The bytes as DOS's TYPE showed them: CR LF (or a lone LF or CR) ends a line, a tab is a
// tab, and every other byte is its glyph.
export function cp437Text(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === CR) {
      out += '\n';
      if (bytes[i + 1] === LF) ++i;
    } else if (b === LF) out += '\n';
    else if (b === TAB) out += '\t';
    else out += CP437[b];
  }
  return out;
}

export const HEX_LINE = 16;

// One line of the hex view: the offset, sixteen bytes in two groups of eight, and their glyphs.
export function hexLine(offset, bytes) {
  const cells = [];
  for (let k = 0; k < HEX_LINE; ++k) {
    cells.push(k < bytes.length ? bytes[k].toString(16).padStart(2, '0') : '  ');
    if (k === 7) cells.push('');
  }
  const glyphs = Array.from(bytes, (b) => CP437[b]).join('');
  return `${offset.toString(16).padStart(8, '0')}  ${cells.join(' ')}  ${glyphs}`;
}

// Text unless the bytes hold a NUL or many controls: what a person would call a text file.
export function looksLikeText(bytes) {
  let controls = 0;
  for (const b of bytes) {
    if (b === 0) return false;
    if (b < 0x20 && b !== CR && b !== LF && b !== TAB && b !== 0x0c && b !== 0x1a) ++controls;
  }
  return controls * 16 <= bytes.length;
}

// How many bytes one page shows: 256 lines of hex, or 16 KiB of text.
export const PAGE_BYTES = { hex: 256 * HEX_LINE, text: 16384 };

export class EntryViewer {
  // load(index, position, size) gives {bytes, position, end, total, verdict}.
  constructor(section, { load }) {
    this.section = section;
    this.load = load;
    this.content = section.querySelector('#viewer-content');
    this.heading = section.querySelector('#viewer-heading');
    this.verdictLine = section.querySelector('#viewer-verdict');
    this.where = section.querySelector('#viewer-where');
    this.go = section.querySelector('#viewer-go');
    this.entry = null;
    this.mode = 'text';
    this.page = null;
    for (const b of section.querySelectorAll('[data-view]')) {
      b.addEventListener('click', () => this.switchTo(b.dataset.view));
    }
    const on = (id, action) => section.querySelector(id).addEventListener('click', action);
    on('#viewer-first', () => this.show(0));
    on('#viewer-prev', () => this.show(Math.max(0, this.start() - this.size())));
    on('#viewer-next', () => { if (!this.page.end || this.start() + this.size() < this.page.total) this.show(this.start() + this.size()); });
    on('#viewer-last', () => this.show(this.lastStart()));
    on('#viewer-go-button', () => this.goTo());
    on('#viewer-close', () => this.close());
    this.go.addEventListener('keydown', (event) => { if (event.key === 'Enter') this.goTo(); });
    this.content.addEventListener('keydown', (event) => {
      if (event.key === 'PageDown') section.querySelector('#viewer-next').click();
      else if (event.key === 'PageUp') section.querySelector('#viewer-prev').click();
      else return;
      event.preventDefault();
    });
  }

  size() { return PAGE_BYTES[this.mode]; }
  start() { return this.page ? this.page.position : 0; }

  // A page's start for a byte: a hex page begins on a line.
  aligned(position) {
    return this.mode === 'hex' ? position - (position % HEX_LINE) : position;
  }

  lastStart() {
    const total = this.page ? this.page.total : 0;
    if (total <= 0) return 0;
    const last = Math.max(0, total - this.size());
    return this.aligned(last + (this.mode === 'hex' && last % HEX_LINE ? HEX_LINE : 0));
  }

  goTo() {
    const at = Number(this.go.value);
    if (Number.isInteger(at) && at >= 0) this.show(at);
  }

  // Opens an entry at its first page, as text when it looks like text.
  async open(entry) {
    this.entry = entry;
    this.page = null;
    this.section.hidden = false;
    this.heading.textContent = `Entry ${entry.shownName || '(no name)'}`;
    this.mode = 'text';
    await this.show(0, { choose: true });
  }

  async switchTo(mode) {
    if (mode === this.mode || !this.entry) return;
    this.mode = mode;
    await this.show(this.start());
  }

  close() {
    this.entry = null;
    this.page = null;
    this.section.hidden = true;
    this.content.replaceChildren();
  }

  async show(position, { choose = false } = {}) {
    if (!this.entry) return;
    const entry = this.entry;
    let page;
    try {
      page = await this.load(entry.index, this.aligned(position), this.size());
    } catch {
      return;  // the page says why; what was shown stays
    }
    if (entry !== this.entry) return;
    if (choose && !looksLikeText(page.bytes)) this.mode = 'hex';
    this.page = page;
    this.render();
  }

  render() {
    const { bytes, position, total, verdict } = this.page;
    for (const b of this.section.querySelectorAll('[data-view]')) {
      b.setAttribute('aria-pressed', String(b.dataset.view === this.mode));
    }
    this.section.dataset.mode = this.mode;
    this.section.dataset.verdict = verdict.split(' ')[0] || 'UNTESTED';
    this.verdictLine.textContent = verdictText(verdict);
    this.verdictLine.className = verdict === 'OK' ? 'ok' : verdict ? 'bad' : '';
    this.where.textContent = bytes.length
      ? `Bytes ${bytesText(position)}\u2013${bytesText(position + bytes.length - 1)} of ${bytesText(total)}`
      : `No bytes at ${bytesText(position)}: the entry has ${bytesText(total)}`;
    const shown = document.createElement(this.mode === 'text' ? 'pre' : 'div');
    shown.className = this.mode;
    if (verdict && verdict !== 'OK') shown.classList.add('damaged');
    if (this.mode === 'text') {
      shown.dataset.offset = String(position);
      shown.textContent = cp437Text(bytes);
    } else {
      for (let at = 0; at < bytes.length; at += HEX_LINE) {
        const line = document.createElement('div');
        line.dataset.offset = String(position + at);
        line.textContent = hexLine(position + at, bytes.subarray(at, at + HEX_LINE));
        shown.appendChild(line);
      }
    }
    this.content.replaceChildren(shown);
    const at = (id) => this.section.querySelector(id);
    at('#viewer-first').disabled = position === 0;
    at('#viewer-prev').disabled = position === 0;
    at('#viewer-next').disabled = this.page.end || position + bytes.length >= total;
    at('#viewer-last').disabled = position === this.lastStart();
  }
}

// What a verdict means for the bytes shown.
function verdictText(verdict) {
  if (verdict === 'OK') return 'OK: the entry\'s size and checksum match its trailer.';
  if (verdict === 'PARTIAL') {
    return 'PARTIAL: the entry is cut short; these are the bytes of its blocks that decode, and what followed is lost.';
  }
  if (verdict) return `${verdict}: these bytes do not match the entry's trailer.`;
  return 'Not checked yet: testing or saving the entry checks its size and checksum.';
}
