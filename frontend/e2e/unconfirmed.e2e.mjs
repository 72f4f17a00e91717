// A turn whose publication the bus does not confirm in time, in the real window: the
// question stays, marked "not confirmed" with "Send again"; once the bus answers again,
// "Send again" repeats that input and the agent answers it once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { openInFirstPane } from './panes.mjs';
import { screenshot } from './window.mjs';
import { busPid, root, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

const HELPERS = `(window.__u = {
  list: () => document.querySelector('[data-testid=conversation-view][data-slot="1"] [data-testid=message-list]'),
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  asked: (q) => [...__u.list().querySelectorAll('[data-testid=question]')].filter((el) => el.textContent === q).length,
  mark: () => __u.list().querySelector('[data-testid=unconfirmed]'),
  answers: () => __u.list().querySelectorAll('[data-testid=answer]').length,
  status: () => document.querySelector('[data-testid=load-status]')?.textContent ?? '',
}, true)`;

describe('a turn the bus does not confirm', () => {
  let platform;
  let w;
  let win;
  let bus = 0;
  const page = (expr) => w.insp.evaluate(expr);

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS));
    bus = busPid(platform.configDir);
  });
  after(async () => {
    if (bus) process.kill(bus, 'SIGCONT');
    await w?.stop();
    await platform?.stop();
  });

  test('stays marked "not confirmed", and "Send again" gets it answered once', async () => {
    const question = 'Are you there?';
    const answersBefore = await page(`__u.answers()`);
    // A frozen server takes the message and says nothing: the outcome is unknown.
    process.kill(bus, 'SIGSTOP');
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__u.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '10', question]);
    await until('the typed text', () => page(`__u.box().value === ${JSON.stringify(question)}`));
    execFileSync('xdotool', ['key', 'Return']);
    await until('the "not confirmed" mark', () => page(`!!__u.mark()`), 20000);
    assert.match(await page(`__u.status()`), /^publish input: not confirmed: /);
    assert.equal(await page(`__u.asked(${JSON.stringify(question)})`), 1);
    assert.equal(await page(`__u.mark().textContent.includes('not confirmed')`), true);
    await screenshot(join(artifacts, 'unconfirmed-turn.png'));

    // Pressed while the bus is still frozen, so that it is this press, not the first
    // copy's late echo, that gets the question through.
    await page(`(__u.mark().querySelector('[data-testid=send-again]').click(), true)`);
    await until('the send again going out', () => page(`__u.mark()?.querySelector('[data-testid=send-again]').disabled === true`));
    process.kill(bus, 'SIGCONT');
    await until('the mark cleared', () => page(`!__u.mark()`), 20000);
    assert.equal(await page(`__u.status()`), '');
    await until('the answer', () => page(`__u.answers() > ${answersBefore}`), 30000);
    assert.equal(await page(`__u.asked(${JSON.stringify(question)})`), 1, 'asked once, answered once');
    await screenshot(join(artifacts, 'unconfirmed-turn-sent-again.png'));
  });
});
