// The bus going away under the real window: the header says "offline — reconnecting",
// naming what is down, and clears by itself once the bus is back; live events then reach
// the pane again without a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openInFirstPane } from './panes.mjs';
import { screenshot } from './window.mjs';
import { busPid, root, sleep, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

const HELPERS = `(window.__c = {
  mark: () => document.querySelector('header [data-testid=offline]'),
  list: () => document.querySelector('[data-testid=conversation-view][data-slot="1"] [data-testid=message-list]'),
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  answers: () => __c.list().querySelectorAll('[data-testid=answer]').length,
}, true)`;

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('the offline mark', () => {
  let platform;
  let w;
  let win;
  let restarted;
  const page = (expr) => w.insp.evaluate(expr);

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS));
  });
  after(async () => {
    restarted?.kill('SIGTERM');
    await w?.stop();
    await platform?.stop();
  });

  test('shows while the bus is down and clears when it is back', async () => {
    assert.equal(await page(`!!__c.mark()`), false, 'no mark while everything answers');
    const pid = busPid(platform.configDir);
    // The same server again later: same port, same store, so the streams survive.
    const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    process.kill(pid, 'SIGTERM');
    await until('the bus to stop', () => !alive(pid));

    await until('the offline mark', () => page(`!!__c.mark()`));
    assert.equal(await page(`__c.mark().textContent`), 'offline — reconnecting');
    assert.match(await page(`__c.mark().title`), /^Unreachable: the bus \(live events and sending\)\. /);
    assert.equal(await page(`getComputedStyle(__c.mark()).color`), 'rgb(251, 191, 36)', 'in the attention colour');
    await screenshot(join(artifacts, 'offline-mark.png'));

    restarted = spawn(argv[0], argv.slice(1), { stdio: 'ignore' });
    await until('the mark to clear', () => page(`!__c.mark()`), 30000);
    await screenshot(join(artifacts, 'offline-mark-cleared.png'));

    // Live again: a question typed now is answered in the pane.
    const before = await page(`__c.answers()`);
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__c.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '10', 'Still there?']);
    await sleep(100);
    execFileSync('xdotool', ['key', 'Return']);
    await until('the answer after the bus came back', () => page(`__c.answers() > ${before}`), 30000);
  });
});
