// The files for a new archive, in the order they were added (the order of its entries), each
// with the name it will be stored under or the reason ulba a would refuse it.
import { bytesText, plural } from './format.js';

export class MakeView {
  constructor(table, { plan, onChange }) {
    this.table = table;
    this.body = table.tBodies[0];
    this.plan = plan;
    this.onChange = onChange;
    this.files = [];
    this.names = [];
    this.generation = 0;
  }

  add(files) {
    this.files.push(...files);
    return this.refresh();
  }

  remove(index) {
    this.files.splice(index, 1);
    return this.refresh();
  }

  clear() {
    this.files = [];
    return this.refresh();
  }

  // Names are planned again for the whole list on every change: a DOS name's "~2" depends on
  // every name before it.
  async refresh(dosNames = this.dosNames) {
    this.dosNames = dosNames;
    const generation = ++this.generation;
    const names = this.files.length ? await this.plan(this.files.map((file) => file.name), dosNames) : [];
    if (generation !== this.generation) return;  // a later change has already planned
    this.names = names;
    this.render();
    this.onChange(this.problems());
  }

  problems() {
    return this.names.filter((name) => !name.ok).length;
  }

  render() {
    this.table.caption.textContent = this.files.length ? plural(this.files.length, 'file') : 'No files added';
    this.body.replaceChildren();
    this.files.forEach((file, index) => {
      const tr = this.body.insertRow();
      const planned = this.names[index];
      tr.dataset.file = file.name;
      const name = document.createElement('th');
      name.scope = 'row';
      name.textContent = file.name;
      tr.appendChild(name);
      const size = tr.insertCell();
      size.className = 'num';
      size.textContent = bytesText(file.size);
      const stored = tr.insertCell();
      if (planned && planned.ok) {
        stored.textContent = planned.stored;
        stored.className = planned.renamed ? 'renamed' : '';
      } else if (planned) {
        stored.textContent = `refused: ${planned.error}`;
        stored.className = 'bad';
        tr.dataset.refused = 'true';
      }
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', `Remove ${file.name}`);
      remove.addEventListener('click', () => this.remove(index));
      tr.insertCell().appendChild(remove);
    });
  }
}
