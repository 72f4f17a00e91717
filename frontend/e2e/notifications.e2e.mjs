// Desktop notifications of the real window, signed in against the platform stand-in, on
// a private session bus (a real dbus-daemon) with the test's notification service
// (tests/shell/notification_server), which reports every call as one JSON line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startNotificationService } from './notificationService.mjs';
import { launch } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';

const run = promisify(execFile);
const simModules = join(root, 'tools', 'brain-sim', 'node_modules', '@nats-io');
const CONV = 'conv-welcome';

describe('desktop notifications of the window', () => {
  let bus, service, platform, w;
  const records = () => service.lines.map((l) => JSON.parse(l)).filter((r) => r.method);
  const notifies = () => records().filter((r) => r.method === 'Notify');
  const events = () => w.insp.evaluate('window.__e2eEvents');
  const clarifications = async () => (await events()).filter((e) => e.payload?.event_type === 'attention.clarification');

  before(async () => {
    let address;
    ({ bus, address, service } = await startNotificationService());
    platform = await startPlatform();
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir], { DBUS_SESSION_BUS_ADDRESS: address });
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await w.insp.evaluate(`(window.__e2eEvents = [],
      ['velk:attention', 'velk:activity', 'velk:notification'].forEach((name) =>
        window.velk.events.on(name, (payload) => window.__e2eEvents.push({ name, payload }))), true)`);
    // No window manager runs under Xvfb: the window is active while the pointer is over
    // it, so the pointer goes to a corner the window does not cover.
    await run('xdotool', ['mousemove', '1279', '899']);
    assert.equal((await w.insp.call('OpenConversation', CONV)).ok, true);
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    await service?.stop();
    await bus?.stop();
  });

  test('one notification per clarification, withdrawn when answered, a click reaches the page', async () => {
    assert.deepEqual(await w.insp.call('SendTurn', CONV, 'please approve the cleanup', false), { ok: true });
    const clar = await until('the clarification', async () => (await clarifications())[0]);
    const first = await until('its notification', () => notifies()[0]);
    const name = clar.payload.conversation_name || 'Welcome to velk';
    assert.equal(first.summary, name);
    assert.equal(first.app_icon, 'io.velk.Zuzo');
    assert.equal(first.desktop_entry, 'io.velk.Zuzo');
    assert.match(first.body, /approval/);

    // The same clarification delivered once more (as the stream replays it) shows nothing.
    const { connect } = await import(join(simModules, 'transport-node', 'index.js'));
    const { jetstream, jetstreamManager } = await import(join(simModules, 'jetstream', 'lib', 'mod.js'));
    const session = JSON.parse(readFileSync(join(platform.configDir, 'config.json'), 'utf8'));
    const nc = await connect({ servers: session.nats_url });
    try {
      const user = (await w.insp.call('GetSession')).value.user_id;
      const subject = `velk.conv.${user}.${CONV}.attention`;
      const stored = await (await jetstreamManager(nc)).streams.getMessage('VELK_ATTENTION', { last_by_subj: subject });
      await jetstream(nc).publish(subject, stored.data);
    } finally {
      await nc.close();
    }
    await until('the replayed clarification', async () => (await clarifications()).length === 2);
    assert.equal((await w.insp.call('ShowNotification', 'barrier', 'barrier', 'barrier', '', [])).value, true);
    await until('the barrier', () => notifies().some((n) => n.summary === 'barrier'));
    assert.deepEqual(notifies().map((n) => n.summary), [name, 'barrier']);

    // Answered (here through the bound operation, as another screen would): withdrawn.
    const clarificationID = clar.payload.payload.clarification_id;
    assert.deepEqual(await w.insp.call('SendClarificationAnswer', CONV, clarificationID, 'no'), { ok: true });
    await until('the withdrawal', () => records().some((r) => r.method === 'CloseNotification' && r.id === first.id));

    // A click on the next one is handed to the page with its key.
    assert.deepEqual(await w.insp.call('SendTurn', CONV, 'approve it again', false), { ok: true });
    // (The first turn's end may have notified in between: one per conversation, replaced.)
    const second = await until('the second notification', () => notifies().filter((n) => /approval/.test(n.body))[1]);
    service.child.stdin.write(`click ${second.id}\n`);
    const click = await until('the click in the page', async () => (await events()).find((e) => e.name === 'velk:notification'));
    assert.match(click.payload.key, new RegExp(`^clarification:${CONV}:`));

    // No tool call's arguments in any notification.
    const args = (await clarifications()).flatMap((e) => (e.payload.payload.pending_tool_calls ?? []).flatMap((c) => Object.values(c.arguments ?? {})));
    assert.ok(args.length > 0);
    for (const n of notifies()) for (const a of args) assert.ok(!`${n.summary} ${n.body}`.includes(a), `${a} in ${JSON.stringify(n)}`);

    const artifacts = process.env.VELK_ARTIFACTS;
    if (artifacts) {
      const record = JSON.stringify(first, null, 2);
      writeFileSync(join(artifacts, 'notification.json'), record);
      await run('convert', ['-size', '900x', '-background', 'white', '-fill', 'black', '-font', 'DejaVu-Sans-Mono',
        '-pointsize', '16', `caption:${record}`, join(artifacts, 'notification.png')]).catch(() => {});
    }
  });
});
