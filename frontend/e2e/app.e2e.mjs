// The real window signed in against the local platform stand-in (nats-server and
// brain-sim, started by scripts/demo --no-app): open a conversation, send a turn, and
// watch the agent's reaction arrive as page events.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './window.mjs';
import { startPlatform, until } from './platform.mjs';

describe('velk-zuzo signed in against the platform stand-in', () => {
  let platform;
  let w;
  before(async () => {
    platform = await startPlatform();
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir]);
    // The start-up runs beside the page: wait until it has signed in and reached the bus.
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await w.insp.evaluate(`(window.__e2eEvents = [],
      ['velk:attention', 'velk:activity', 'velk:lifecycle', 'velk:subagent'].forEach((name) =>
        window.velk.events.on(name, (payload) => window.__e2eEvents.push({ name, payload }))), true)`);
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('a turn goes out on the bus and the agent answers through page events', async () => {
    const session = (await w.insp.call('GetSession')).value;
    assert.equal(session.signed_in, true);
    assert.equal(session.user_id, 'u-demo');

    const opened = await w.insp.call('OpenConversation', 'conv-welcome');
    assert.equal(opened.ok, true, JSON.stringify(opened));
    assert.equal(opened.value.conversation_id, 'conv-welcome');
    assert.ok(Array.isArray(opened.value.turns));

    const question = `hello from the window ${Date.now()}`;
    assert.deepEqual(await w.insp.call('SendTurn', 'conv-welcome', question, false), { ok: true });

    const events = () => w.insp.evaluate('window.__e2eEvents');
    // The agent read our input from the input stream: it echoes it with our origin id.
    const echo = await until('the echo of the turn', async () =>
      (await events()).find(
        (e) => e.name === 'velk:attention' && e.payload.event_type === 'attention.user_message' && e.payload.payload?.question === question,
      ),
    );
    assert.equal(echo.payload.conversation_id, 'conv-welcome');
    assert.equal(echo.payload.payload.origin_id, session.origin_id);
    assert.equal(echo.payload.payload.source, 'zuzo');

    // Its steps come on this client's activity channel, its answer on the attention stream.
    const done = await until('the answer', async () =>
      (await events()).find((e) => e.name === 'velk:attention' && e.payload.event_type === 'attention.done'),
    );
    assert.equal(done.payload.conversation_id, 'conv-welcome');
    const all = await events();
    assert.ok(all.some((e) => e.name === 'velk:activity' && e.payload.conversation_id === 'conv-welcome'), 'no activity event');
    assert.ok(all.some((e) => e.name === 'velk:lifecycle'), 'no lifecycle event');

    // A cancel with nothing running still goes out and is acknowledged by the stream.
    assert.deepEqual(await w.insp.call('SendCancelTurn', 'conv-welcome'), { ok: true });
    assert.doesNotMatch(w.log(), /Bearer|Authorization/);
  });
});
