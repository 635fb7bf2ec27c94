// The page's side of the worker: each request is a promise, and its progress goes to a
// callback, so the page never waits on decoding or coding itself.
export class ArchiveWorker {
  constructor(url = 'worker.js') {
    this.worker = new Worker(url);
    this.next = 1;
    this.pending = new Map();
    this.worker.onmessage = ({ data }) => {
      const request = this.pending.get(data.id);
      if (!request) return;
      if (data.progress) {
        if (request.onProgress) request.onProgress(data.progress.done, data.progress.total);
        return;
      }
      this.pending.delete(data.id);
      if ('error' in data) request.reject(new Error(data.error));
      else request.resolve(data.result);
    };
    this.worker.onerror = (event) => {
      const error = new Error(event.message || 'the worker stopped');
      for (const request of this.pending.values()) request.reject(error);
      this.pending.clear();
    };
  }

  request(op, args = {}, onProgress = null) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      this.worker.postMessage({ id, op, ...args });
    });
  }
}
