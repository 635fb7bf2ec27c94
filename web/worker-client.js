// The page's side of the worker: each request is a promise, and its progress goes to a
// callback, so the page never waits on decoding or coding itself. Each request carries a blob
// URL of its own, which stop() revokes: the worker looks for it while it works (see stopAsked
// in worker.js) and ends the request with an error whose stopped is true.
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
      URL.revokeObjectURL(request.stop);
      if ('error' in data) request.reject(Object.assign(new Error(data.error), { stopped: Boolean(data.stopped) }));
      else request.resolve(data.result);
    };
    this.worker.onerror = (event) => {
      const error = new Error(event.message || 'the worker stopped');
      for (const request of this.pending.values()) {
        URL.revokeObjectURL(request.stop);
        request.reject(error);
      }
      this.pending.clear();
    };
  }

  request(op, args = {}, onProgress = null) {
    const id = this.next++;
    const stop = URL.createObjectURL(new Blob());
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress, stop });
      this.worker.postMessage({ id, op, stop, ...args });
    });
  }

  // Asks every request under way to stop.
  stop() {
    for (const request of this.pending.values()) URL.revokeObjectURL(request.stop);
  }
}
