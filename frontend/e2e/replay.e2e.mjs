// A conversation whose last turn finished while it was not open here, with a tool approval
// answered elsewhere, opens idle in the real window: its history shows the answer, the
// bus replays the turn's attention events around the history, and the pane ends with no
// prompt, no working dots, no Stop and a free message box. Once with the whole turn in
// the replay, once with the replay beginning after the user message.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { showInPane } from './panes.mjs';
import { launch, screenshot } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const natsModule = (pkg) => import(pathToFileURL(join(root, 'tools/brain-sim/node_modules/@nats-io', pkg, 'lib/mod.js')).href);

/** Another device's side of the platform: it asks, approves and reads the stream. */
async function anotherDevice(configDir) {
  const cfg = JSON.parse(readFileSync(join(configDir, 'config.json'), 'utf8'));
  const { connect, headers } = await natsModule('transport-node');
  const { jetstream, jetstreamManager } = await natsModule('jetstream');
  const nc = await connect({ servers: cfg.nats_url });
  const js = jetstream(nc);
  const jsm = await jetstreamManager(nc);
  let inputs = 0;
  const api = async (method, path, body) => {
    const res = await fetch(cfg.brain_url + path, {
      method, body: JSON.stringify(body), headers: { Authorization: `Bearer ${cfg.access_token}`, 'Content-Type': 'application/json' },
    });
    assert.ok(res.ok, `${method} ${path}: ${res.status}`);
    return res.json();
  };
  return {
    /** Runs a turn that asks for a tool approval, approves it and waits for the answer.
     *  Resolves with the conversation and the attention events the turn published. */
    async finishedApproval() {
      const { id } = await api('POST', '/api/conversations', {});
      const subject = `velk.conv.${cfg.user_id}.${id}`;
      const events = [];
      const sub = nc.subscribe(`${subject}.attention`, { callback: (_err, m) => events.push(m.json()) });
      const send = (type, payload) => {
        const h = headers();
        h.set('Authorization', `Bearer ${cfg.access_token}`);
        inputs += 1;
        const input = { input_id: `input-${inputs}`, type, payload, source: 'phone', origin_id: 'another-device' };
        return js.publish(`${subject}.input`, JSON.stringify(input), { headers: h });
      };
      await send('turn', { question: 'please approve listing the files' });
      const ask = await until('the approval', () => events.find((e) => e.event_type === 'attention.clarification'));
      await send('clarification_answer', { clarification_id: ask.payload.clarification_id, answer: 'yes' });
      await until('the answer', () => events.find((e) => e.event_type === 'attention.done'), 30000);
      sub.unsubscribe();
      return { id, types: events.map((e) => e.event_type) };
    },
    /** Cuts the stream's copy of the conversation's user message, as an expired replay
     *  window would. */
    async cutUserMessage(id) {
      const subject = `velk.conv.${cfg.user_id}.${id}.attention`;
      const { state } = await jsm.streams.info('VELK_ATTENTION');
      for (let seq = state.first_seq; seq <= state.last_seq; seq++) {
        const m = await jsm.streams.getMessage('VELK_ATTENTION', { seq }).catch(() => null);
        if (m?.subject === subject && m.json().event_type === 'attention.user_message') {
          await jsm.streams.deleteMessage('VELK_ATTENTION', seq);
          return;
        }
      }
      throw new Error('no user message in the stream');
    },
    close: () => nc.close(),
  };
}

// Page-side: counts the attention events of each conversation as the page receives them
// (after the store's own listener, registered at start), and reads what a pane shows.
const HELPERS = `(window.__r = {
  seen: {},
  pane: (slot) => {
    const v = document.querySelector('[data-testid=conversation-view][data-slot="' + slot + '"]');
    const box = document.querySelector('textarea[aria-label="Message"]');
    return {
      state: v.querySelector('.mark')?.dataset.state,
      answers: v.querySelectorAll('[data-testid=answer]').length,
      dots: !!v.querySelector('[data-testid=thinking]'),
      prompt: !!v.querySelector('[role=group][aria-label]'),
      stop: !!document.querySelector('button.stop'),
      inputDisabled: box.disabled,
    };
  },
}, window.velk.events.on('velk:attention', (e) => {
  __r.seen[e.conversation_id] = (__r.seen[e.conversation_id] ?? 0) + 1;
}), true)`;

describe('a finished turn replayed around its history', () => {
  let platform;
  let device;
  let w;
  let full;
  let cut;
  const page = (expr) => w.insp.evaluate(expr);
  const idle = { state: 'idle', answers: 1, dots: false, prompt: false, stop: false, inputDisabled: false };

  before(async () => {
    platform = await startPlatform();
    device = await anotherDevice(platform.configDir);
    // Both turns finish before the app starts, so neither conversation was ever open here.
    full = await device.finishedApproval();
    cut = await device.finishedApproval();
    await device.cutUserMessage(cut.id);
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir]);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await page(HELPERS);
  });
  after(async () => {
    await device?.close();
    await w?.stop();
    await platform?.stop();
  });

  test('the whole turn in the replay: idle, no prompt, the box free', async () => {
    assert.deepEqual(full.types, [
      'attention.user_message', 'attention.clarification', 'attention.clarification_resolved', 'attention.done',
    ]);
    await showInPane(w.insp, until, full.id, 1);
    // The barrier: every replayed event has gone through the store.
    await until('the replay', () => page(`__r.seen[${JSON.stringify(full.id)}] === ${full.types.length}`));
    await until('the history', () => page(`__r.pane(1).answers === 1`));
    assert.deepEqual(await page(`__r.pane(1)`), idle);
    await screenshot(join(artifacts, 'e2e-replay-full.png'));
  });

  test('the replay beginning after the user message, beside the first pane: idle as well', async () => {
    await page(`(document.querySelector('button.list-button').click(), true)`);
    await showInPane(w.insp, until, cut.id, 2);
    await until('the replay', () => page(`__r.seen[${JSON.stringify(cut.id)}] === ${cut.types.length - 1}`));
    await until('the history', () => page(`__r.pane(2).answers === 1`));
    assert.deepEqual(await page(`__r.pane(2)`), idle);
    // The first pane was not opened again when the stage went from one pane to two.
    assert.equal(await page(`__r.seen[${JSON.stringify(full.id)}]`), full.types.length);
    assert.deepEqual(await page(`__r.pane(1)`), idle);
    await screenshot(join(artifacts, 'e2e-replay-cut.png'));
  });
});
