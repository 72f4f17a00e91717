// Which agent needs the user, in the real window against the platform stand-in, on a
// private session bus (a real dbus-daemon) with the test's notification service: two
// conversations work, a follow-up typed while one runs waits in its queue and is sent
// when that turn ends; the other asks for an approval while the window is in the
// background, so the title counts it, the window is flagged urgent, and the
// notification's "Allow once" answers it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startNotificationService } from './notificationService.mjs';
import { launch, screenshot } from './window.mjs';
import { showInPane } from './panes.mjs';
import { root, startPlatform, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const ASKING = 'conv-welcome';
const WORKING = 'conv-relay';

const HELPERS = `(window.__q = {
  events: [],
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  queued: () => [...document.querySelectorAll('[data-queued] .text')].map((e) => e.textContent),
  prompt: () => document.querySelector('[role=group][aria-label="Tool approval required"]'),
  centre: (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; },
  paneFocus: (slot) => document.querySelector('[data-slot="' + slot + '"] button.focus'),
  asked: (conv, text) => __q.events.some((e) => e.event_type === 'attention.user_message' && e.conversation_id === conv
    && (e.payload?.question === text || e.payload?.content === text)),
  ended: (conv) => __q.events.filter((e) => e.conversation_id === conv && ['attention.done', 'attention.error'].includes(e.event_type)).length,
  // The drawn rows in order, each group's heading (drawn in its first row) before it.
  drawer: () => [...document.querySelectorAll('.list ul > li.row')].flatMap((li) => {
    const heading = li.querySelector('.group');
    return heading ? ['# ' + heading.textContent.trim(), li.dataset.conv] : [li.dataset.conv];
  }),
}, ['velk:attention', 'velk:activity'].forEach((name) => window.velk.events.on(name, (e) => __q.events.push(e))), true)`;

describe('which agent needs me', () => {
  let bus, service, platform, w, win;
  const page = (expr) => w.insp.evaluate(expr);
  const notifies = () => service.lines.map((l) => JSON.parse(l)).filter((r) => r.method === 'Notify');
  const title = () => execFileSync('xprop', ['-id', win, '_NET_WM_NAME']).toString();
  const urgent = () => execFileSync('xprop', ['-id', win, 'WM_HINTS']).toString().includes('urgency hint bit is set');
  const shot = (name) => screenshot(join(artifacts, name));

  before(async () => {
    let address;
    ({ bus, address, service } = await startNotificationService());
    // Slow enough a pace that the long job outlasts typing a follow-up on a busy machine.
    platform = await startPlatform({ DEMO_PACE: '60' });
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir], { DBUS_SESSION_BUS_ADDRESS: address });
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await page(HELPERS);
    await showInPane(w.insp, until, ASKING, 1);
    await showInPane(w.insp, until, WORKING, 2);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    await service?.stop();
    await bus?.stop();
  });

  test('a follow-up typed while a turn runs is queued and sent when the turn ends', async () => {
    // No window manager: the keyboard goes to the window under the pointer.
    const [x, y] = await page(`__q.centre(__q.paneFocus(2))`);
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
    await page(`(__q.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '15', 'run the long job']);
    await until('the typed text', () => page(`__q.box().value === 'run the long job'`));
    execFileSync('xdotool', ['key', 'Return']);
    await until('the long job running', () => page(`__q.asked('${WORKING}', 'run the long job')`));

    // The box stays open while the agent works; Enter queues instead of refusing.
    assert.equal(await page(`__q.box().disabled`), false);
    assert.equal(await page(`__q.box().placeholder`), 'Type a follow-up — sent when the agent is done',
      JSON.stringify(await page(`__q.events.map((e) => e.event_type)`)));
    execFileSync('xdotool', ['type', '--delay', '15', 'what did the job change?']);
    await until('the typed follow-up', () => page(`__q.box().value === 'what did the job change?'`));
    execFileSync('xdotool', ['key', 'Return']);
    await until('the queued row', async () => (await page(`__q.queued()`)).length === 1);
    assert.deepEqual(await page(`__q.queued()`), ['what did the job change?']);
    assert.equal(await page(`__q.asked('${WORKING}', 'what did the job change?')`), false);
    await shot('queued-follow-up.png');
  });

  test('an approval asked in the background: the title counts it, the window is flagged, "Allow once" answers it', async () => {
    // No window manager runs under Xvfb: the window is active while the pointer is over
    // it, so the pointer goes to a corner the window does not cover.
    execFileSync('xdotool', ['mousemove', '1279', '899']);
    assert.match(title(), /= "velk-zuzo"/);
    assert.equal(urgent(), false);
    assert.deepEqual(await w.insp.call('SendTurn', ASKING, 'approve the edits', false), { ok: true });

    await until('the count in the title', () => title().includes('"velk-zuzo — 1 waiting"'), 30000);
    await until('the urgency hint', () => urgent());
    const n = await until('the notification', () => notifies().find((r) => r.actions.includes('allow')), 30000);
    assert.deepEqual(n.actions, ['default', 'Show', 'allow', 'Allow once', 'deny', 'Deny', 'open', 'Open']);
    assert.ok(!n.actions.some((a) => /always/i.test(a)));
    // The drawer shows who waits, first.
    await page(`(document.querySelector('button.list-button').click(), true)`);
    await until('the waiting group', async () => (await page(`__q.drawer()`))[0] === '# Waiting on you');
    assert.equal((await page(`__q.drawer()`))[1], ASKING);
    await shot('waiting-drawer.png');
    await page(`(document.querySelector('button[aria-label="Close conversation list"]').click(), true)`);

    service.child.stdin.write(`action ${n.id} allow\n`);
    await until('the prompt answered', async () => !(await page(`!!__q.prompt()`)), 30000);
    await until('the count gone from the title', () => title().includes('"velk-zuzo"'));
    // The agent got "yes": the approved turn goes on to its end.
    await until('the approved turn finished', async () => (await page(`__q.ended('${ASKING}')`)) > 0, 30000);
    // Run, not refused: none of its tool steps ended denied.
    const steps = await page(`__q.events.filter((e) => e.conversation_id === '${ASKING}' && e.event_type === 'activity.tool_end').map((e) => !!e.payload?.denied)`);
    assert.ok(steps.length > 0);
    assert.ok(steps.every((d) => !d), JSON.stringify(steps));
    await shot('waiting-answered.png');
  });

  test('the queued follow-up went out after the long job ended, once', async () => {
    await until('the follow-up sent', () => page(`__q.asked('${WORKING}', 'what did the job change?')`), 60000);
    assert.deepEqual(await page(`__q.queued()`), []);
    // Asked once, and only after the long job's end.
    const order = await page(`__q.events.filter((e) => e.conversation_id === '${WORKING}')
      .map((e) => e.event_type === 'attention.user_message' ? 'asked: ' + (e.payload?.question ?? e.payload?.content) : e.event_type === 'attention.done' ? 'done' : '')
      .filter(Boolean)`);
    const from = order.indexOf('asked: run the long job');
    assert.deepEqual(order.slice(from, from + 3), ['asked: run the long job', 'done', 'asked: what did the job change?']);
    assert.equal(order.filter((o) => o === 'asked: what did the job change?').length, 1);
    await shot('queued-sent.png');
  });
});
