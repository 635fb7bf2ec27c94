// How the page writes an entry's numbers: the same words and figures as ulba l.

const METHOD_NAMES = ['stored', 'pairs', 'lzw'];

export function methodsText(methods) {
  const names = METHOD_NAMES.filter((_, method) => (methods & (1 << method)) !== 0);
  return names.length ? names.join('+') : '-';
}

// The saving in whole percent, rounded as ulba rounds it (the stored share rounded down).
export function savingPercent(stored, size) {
  if (size === 0) return 0;
  return 100 - Math.floor((stored * 100) / size);
}

const two = (n) => String(n).padStart(2, '0');

// The stored fields as they are, unchecked: a damaged archive may hold month 0 or hour 31.
export function dateText(entry) {
  return `${String(entry.year).padStart(4, '0')}-${two(entry.month)}-${two(entry.day)} ` +
    `${two(entry.hour)}:${two(entry.minute)}:${two(entry.second)}`;
}

export function isoDate(entry) {
  return `${String(entry.year).padStart(4, '0')}-${two(entry.month)}-${two(entry.day)}T` +
    `${two(entry.hour)}:${two(entry.minute)}:${two(entry.second)}`;
}

const grouping = new Intl.NumberFormat('en-US');
export const bytesText = (n) => grouping.format(n);

export function checksumText(checksum) {
  return `0x${(checksum >>> 0).toString(16).padStart(8, '0')}`;
}

export function plural(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}
