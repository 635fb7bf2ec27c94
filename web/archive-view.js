// The entries table: one row per entry, in archive order until a column is sorted; names are
// only ever set as text, never as markup, so a hostile name cannot act on the page.
import { bytesText, checksumText, dateText, isoDate, methodsText, savingPercent } from './format.js';

const SORT_KEYS = {
  name: (e) => e.name,
  size: (e) => e.size,
  stored: (e) => e.stored,
  saving: (e) => savingPercent(e.stored, e.size),
  methods: (e) => methodsText(e.methods),
  date: (e) => e.dosDateTime,
  // Failed first when ascending: they are what one looks for.
  result: (e) => (e.test ? (e.test.valid === 1 ? 2 : 1) : 0),
};

// What each cell of a row is, for the narrow layout that shows it beside the value.
const LABELS = [null, null, 'Size', 'Stored', 'Saving', 'Methods', 'Modified', 'Result', 'SHA-256', null];

function cell(row, text, className) {
  const td = row.insertCell();
  td.setAttribute('role', 'cell');
  const label = LABELS[row.cells.length - 1];
  if (label) td.dataset.label = label;
  if (className) td.className = className;
  td.textContent = text;
  return td;
}

function button(text, label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', onClick);
  return b;
}

export class ArchiveView {
  constructor(table, { onSave, onView }) {
    this.table = table;
    this.body = table.tBodies[0];
    this.caption = table.caption;
    this.onSave = onSave;
    this.onView = onView;
    this.entries = [];
    this.sort = null;
    this.selectAll = table.querySelector('#select-all');
    this.selectAll.addEventListener('change', () => {
      for (const box of this.body.querySelectorAll('input[type="checkbox"]')) box.checked = this.selectAll.checked;
    });
    for (const th of table.tHead.querySelectorAll('th[data-sort]')) {
      th.querySelector('button').addEventListener('click', () => this.sortBy(th.dataset.sort));
    }
  }

  show(title, entries) {
    this.entries = entries.map((entry, index) => ({ ...entry, index, test: null }));
    this.rows = new Map();
    this.caption.textContent = title;
    this.selectAll.checked = false;
    this.sort = null;
    for (const th of this.table.tHead.querySelectorAll('th[data-sort]')) th.setAttribute('aria-sort', 'none');
    this.render();
  }

  clear(title) { this.show(title, []); }

  // Rows are made once per archive and moved when sorted, so that a large archive's table is
  // built only when it is opened.
  render() {
    const fragment = document.createDocumentFragment();
    for (const entry of this.entries) {
      let tr = this.rows.get(entry.index);
      if (!tr) {
        tr = this.row(entry);
        this.rows.set(entry.index, tr);
      }
      fragment.appendChild(tr);
    }
    this.body.replaceChildren(fragment);
    // An empty table takes no more room than its caption: no header row wider than the page.
    this.table.classList.toggle('empty', this.entries.length === 0);
  }

  row(entry) {
    const tr = document.createElement('tr');
    tr.setAttribute('role', 'row');
    tr.setAttribute('data-name', entry.name);
    tr.dataset.index = String(entry.index);
    const pick = document.createElement('input');
    pick.type = 'checkbox';
    pick.dataset.index = String(entry.index);
    pick.setAttribute('aria-label', `Select ${entry.shownName}`);
    cell(tr, '').appendChild(pick);

    // A name that is no text (controls, bytes past its NUL) shows as ulba l shows it.
    const th = document.createElement('th');
    th.scope = 'row';
    th.setAttribute('role', 'rowheader');
    th.className = 'name';
    th.textContent = entry.shownName;
    if (entry.rawNameLength === 0) th.textContent = '(no name)';
    tr.appendChild(th);

    cell(tr, bytesText(entry.size), 'num');
    cell(tr, bytesText(entry.stored), 'num');
    cell(tr, `${savingPercent(entry.stored, entry.size)}%`, 'num');
    cell(tr, methodsText(entry.methods));
    const date = cell(tr, '');
    const time = document.createElement('time');
    time.dateTime = isoDate(entry);
    time.textContent = dateText(entry);
    date.appendChild(time);

    cell(tr, '', 'result');
    cell(tr, '', 'hash');
    this.fill(tr, entry);

    const save = cell(tr, '', 'save');
    const viewButton = button('View', `View ${entry.shownName}`, () => this.onView(entry));
    viewButton.setAttribute('data-show', entry.name);
    save.appendChild(viewButton);
    const saveButton = button('Save', `Save ${entry.shownName}`, () => this.onSave(entry));
    saveButton.setAttribute('data-save', entry.name);
    save.appendChild(saveButton);
    return tr;
  }

  // The verdict and the SHA-256 of a tested entry in its row.
  fill(tr, entry) {
    const result = tr.querySelector('td.result');
    const hash = tr.querySelector('td.hash');
    result.textContent = '';
    result.removeAttribute('title');
    hash.replaceChildren();
    if (!entry.test) {
      tr.removeAttribute('data-valid');
      return;
    }
    tr.setAttribute('data-valid', entry.test.valid === 1 ? 'true' : 'false');
    result.textContent = entry.test.valid === 1 ? 'OK' : `INVALID (${entry.test.reason})`;
    if (entry.test.valid !== 1) {
      result.title = `decoded ${entry.test.decodedSize} bytes, checksum ${checksumText(entry.test.decodedChecksum)}; ` +
        `the trailer says ${entry.size} bytes, ${checksumText(entry.checksum)}`;
    }
    if (entry.test.unhashed) hash.textContent = 'not computed: too large for this browser\'s memory';
    if (entry.test.sha256) {
      const code = document.createElement('code');
      code.textContent = entry.test.sha256;
      hash.appendChild(code);
      hash.appendChild(button('Copy', `Copy the SHA-256 of ${entry.shownName}`, (event) => {
        navigator.clipboard.writeText(entry.test.sha256).then(
          () => { event.target.textContent = 'Copied'; },
          () => { window.getSelection().selectAllChildren(code); });
      }));
    }
  }

  // The indices of the rows ticked for the zip.
  selected() {
    return Array.from(this.body.querySelectorAll('input[type="checkbox"]:checked'), (box) => Number(box.dataset.index));
  }

  applyResults(results) {
    const byIndex = new Map(results.map((r) => [r.index, r]));
    for (const entry of this.entries) {
      entry.test = byIndex.get(entry.index) || null;
      this.fill(this.rows.get(entry.index), entry);
    }
  }

  sortBy(column) {
    const th = this.table.tHead.querySelector(`th[data-sort="${column}"]`);
    const ascending = th.getAttribute('aria-sort') !== 'ascending';
    for (const other of this.table.tHead.querySelectorAll('th[data-sort]')) other.setAttribute('aria-sort', 'none');
    th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    const key = SORT_KEYS[column];
    const order = ascending ? 1 : -1;
    this.entries.sort((a, b) => {
      const x = key(a);
      const y = key(b);
      const c = typeof x === 'string' ? x.localeCompare(y) : x - y;
      return c !== 0 ? c * order : a.index - b.index;
    });
    this.render();
  }
}
