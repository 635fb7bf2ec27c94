// The archives a scan found inside a file, one row each, in file order: where each lies, how
// long it is, its entries and its state in ulba scan's words, with buttons to list its entries
// and to save its exact bytes.
import { bytesText, plural } from './format.js';

// As ulba scan says it.
export function stateText(found) {
  if (found.whole) return 'whole';
  if (!found.header) return 'no header';
  if (found.length < found.archiveLength) {
    return `damaged (${bytesText(found.length)} of ${bytesText(found.archiveLength)} bytes)`;
  }
  return 'damaged';
}

export class FoundView {
  constructor(section, { onChoose, onSave }) {
    this.section = section;
    this.table = section.querySelector('table');
    this.body = this.table.tBodies[0];
    this.onChoose = onChoose;
    this.onSave = onSave;
  }

  show(fileName, found) {
    this.section.hidden = false;
    this.table.caption.textContent = found.length
      ? `${plural(found.length, 'archive')} found in ${fileName}` : `No archive found in ${fileName}`;
    this.body.replaceChildren();
    for (const archive of found) {
      const tr = this.body.insertRow();
      tr.dataset.offset = String(archive.offset);
      tr.dataset.length = String(archive.length);
      tr.dataset.whole = archive.whole ? 'true' : 'false';
      const offset = document.createElement('th');
      offset.scope = 'row';
      offset.className = 'num';
      offset.textContent = bytesText(archive.offset);
      tr.appendChild(offset);
      for (const [value, className] of [[bytesText(archive.length), 'num'], [bytesText(archive.entries), 'num'],
        [stateText(archive), archive.whole ? 'ok' : 'bad']]) {
        const td = tr.insertCell();
        td.className = className;
        td.textContent = value;
      }
      const actions = tr.insertCell();
      actions.className = 'actions';
      const where = `the archive at offset ${bytesText(archive.offset)}`;
      const list = document.createElement('button');
      list.type = 'button';
      list.textContent = 'Entries';
      list.setAttribute('aria-label', `Entries of ${where}`);
      list.dataset.showArchive = String(archive.offset);
      list.addEventListener('click', () => this.onChoose(archive));
      const save = document.createElement('button');
      save.type = 'button';
      save.textContent = 'Save .ulb';
      save.setAttribute('aria-label', `Save .ulb of ${where}`);
      save.dataset.saveArchive = String(archive.offset);
      save.addEventListener('click', () => this.onSave(archive));
      actions.append(list, save);
    }
  }

  // The row of the archive whose entries are listed.
  mark(offset) {
    for (const tr of this.body.rows) {
      if (Number(tr.dataset.offset) === offset) tr.setAttribute('aria-current', 'true');
      else tr.removeAttribute('aria-current');
    }
  }

  hide() {
    this.section.hidden = true;
    this.body.replaceChildren();
  }
}
