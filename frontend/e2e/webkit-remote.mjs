// Drives the real window's web view through WebKit's remote inspector: the app runs
// with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT, and the page target is reached
// with Target.sendMessageToTarget carrying Runtime.evaluate.
import WebSocket from 'ws';

export class Inspector {
  static async connect(port, { timeoutMs = 20000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    // Connecting the socket before the inspector lists the page can bring the web
    // view down, so wait for the listing first.
    for (;;) {
      const listing = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.text(), () => '');
      if (listing.includes('/socket/1/1/WebPage')) break;
      if (Date.now() > deadline) throw new Error(`inspector lists no page on port ${port}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    for (;;) {
      try {
        const insp = new Inspector(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
        await insp.ready;
        return insp;
      } catch (err) {
        if (Date.now() > deadline) throw new Error(`inspector not reachable on port ${port}: ${err.message}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    }
  }

  constructor(url) {
    this.nextId = 1;
    this.pending = new Map();
    this.ws = new WebSocket(url);
    this.ready = new Promise((resolve, reject) => {
      this.ws.once('error', reject);
      this.ws.once('close', () => reject(new Error('inspector closed the connection')));
      this.ws.on('message', (data) => {
        const msg = JSON.parse(data.toString());
        if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
          this.targetId = msg.params.targetInfo.targetId;
          resolve();
        } else if (msg.method === 'Target.dispatchMessageFromTarget') {
          const inner = JSON.parse(msg.params.message);
          const p = this.pending.get(inner.id);
          if (p) {
            this.pending.delete(inner.id);
            p(inner);
          }
        }
      });
    });
  }

  send(method, params) {
    const id = this.nextId++;
    const answer = new Promise((resolve) => this.pending.set(id, resolve));
    const message = JSON.stringify({ id, method, params });
    this.ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: this.targetId, message } }));
    return answer.then((reply) => {
      if (reply.error) throw new Error(`${method}: ${JSON.stringify(reply.error)}`);
      if (reply.result.wasThrown) throw new Error(`page threw: ${reply.result.result.description}`);
      return reply.result.result;
    });
  }

  /** Evaluates `expression` in the page, awaiting it when it is a promise; returns its
   *  value as JSON would carry it. */
  async evaluate(expression) {
    const wrapped = `Promise.resolve(${expression}).then((v) => JSON.stringify(v === undefined ? null : v))`;
    const promise = await this.send('Runtime.evaluate', { expression: wrapped });
    const settled = await this.send('Runtime.awaitPromise', { promiseObjectId: promise.objectId, returnByValue: true });
    return JSON.parse(settled.value);
  }

  /** Calls a bound operation; resolves with {ok, value} or {ok: false, error}. */
  call(op, ...args) {
    return this.evaluate(
      `window.velk.app[${JSON.stringify(op)}](...${JSON.stringify(args)}).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error, type: typeof error }))`,
    );
  }

  close() {
    this.ws.close();
  }
}
