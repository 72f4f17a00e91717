// A heavy user's conversation list in the real window: the stand-in lists 10,000
// conversations. The page holds a screenful of rows before and after the drawer opens; a
// real click opens it, real keys filter it and Enter places the match; Down, PageDown and
// End walk the whole list past the drawn rows while each row tells its place in the list;
// axe checks the drawer. Screenshots go under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, screenshot } from './window.mjs';
import { root, sleep, until } from './platform.mjs';
import { seriousViolations } from './axe.mjs';
import { startStandIn } from './standIn.mjs';
import { generatedConversations } from '../../tools/brain-sim/src/generated.js';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const COUNT = 10_000;
const LISTED = COUNT + 4; // and the stand-in's own four
// One of them, typed in lower case: its number makes it the only match.
const TARGET = generatedConversations(7777).at(-1);
const TYPED = TARGET.name.toLowerCase();

const key = (...names) => execFileSync('xdotool', ['key', '--delay', '60', ...names]);
const type = (text) => execFileSync('xdotool', ['type', '--delay', '40', text]);

describe(`the conversation drawer with ${COUNT} conversations`, () => {
  let standIn;
  let w;
  let win;
  const page = (expr) => w.insp.evaluate(expr);
  const shot = (name) => screenshot(join(artifacts, `drawer-${name}.png`));
  const drawerOpen = () => page(`document.querySelector('aside.drawer').classList.contains('open')`);
  const rowCount = () => page(`document.querySelectorAll('li.row').length`);
  const focusedRow = () => page(`(() => { const r = document.activeElement;
    return r?.matches('li.row') ? [Number(r.dataset.index), r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize'), r.dataset.conv] : null; })()`);
  const click = async (expr) => {
    const [x, y] = await page(`(() => { const r = ${expr}.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()`);
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
  };

  before(async () => {
    standIn = await startStandIn({ conversations: COUNT });
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', standIn.configDir]);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await until('the whole list', () => page(`document.querySelector('li.row')?.getAttribute('aria-setsize') === '${LISTED}'`), 60000);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
  });
  after(async () => {
    await w?.stop();
    await standIn?.stop();
  });

  test('a screenful of rows before the drawer opens; a real click opens it', async () => {
    const before = await page(`document.getElementsByTagName('*').length`);
    assert.ok((await rowCount()) < 40, `${await rowCount()} rows drawn`);
    assert.ok(before < 1500, `${before} elements in the page`);
    await click(`[...document.querySelectorAll('header button')].find((b) => b.textContent.includes('List'))`);
    await until('the drawer open', drawerOpen);
    assert.ok((await rowCount()) < 40);
    await sleep(300); // the slide
    await shot('open');
  });

  test('real keys filter, Enter places the match and closes the drawer', async () => {
    const filter = `document.querySelector('input[aria-label="Filter conversations"]')`;
    await click(filter);
    await until('the cursor in the filter', () => page(`document.activeElement === ${filter}`));
    type(TYPED);
    await until('the text typed', () => page(`${filter}.value === ${JSON.stringify(TYPED)}`));
    const shown = `[...document.querySelectorAll('li.row')].map((r) => r.dataset.conv)`;
    await until('the one match', async () => JSON.stringify(await page(shown)) === JSON.stringify([TARGET.id]));
    await sleep(200);
    await shot('filtered');
    key('Return');
    await until('the drawer closed', async () => !(await drawerOpen()));
    await until('the match in pane 1', () => page(`document.querySelector('[data-testid=conversation-view][data-slot="1"] .name')?.textContent === ${JSON.stringify(TARGET.name)}`));
    assert.equal(await page(`document.querySelector('li.row')?.dataset.conv`), 'conv-welcome', 'the whole list again, from its top');
  });

  test('Down, PageDown and End walk the list past the drawn rows; every row tells its place', async () => {
    await click(`[...document.querySelectorAll('header button')].find((b) => b.textContent.includes('List'))`);
    await until('the drawer open', drawerOpen);
    const filter = `document.querySelector('input[aria-label="Filter conversations"]')`;
    await page(`(${filter}.focus(), true)`);
    await until('the filter emptied', () => page(`${filter}.value === ''`));
    key('Down');
    await until('the first row focused', async () => (await focusedRow())?.[0] === 0);
    assert.deepEqual(await focusedRow(), [0, '1', String(LISTED), 'conv-welcome']);
    key('Down', 'Down');
    await until('the third row', async () => (await focusedRow())?.[0] === 2);
    key('Next');
    const perPage = (await focusedRow())[0] - 2;
    assert.ok(perPage >= 5, `a page is ${perPage} rows`);
    for (let i = 0; i < 20; i++) key('Next');
    await until('twenty pages on', async () => (await focusedRow())?.[0] === 2 + 21 * perPage);
    // The focused row is on screen, inside the list's view.
    assert.equal(await page(`(() => { const r = document.activeElement.getBoundingClientRect(); const v = document.querySelector('.drawer .list').getBoundingClientRect();
      return r.top >= v.top - 1 && r.bottom <= v.bottom + 1; })()`), true);
    assert.ok((await rowCount()) < 40, `${await rowCount()} rows drawn`);
    await sleep(200);
    await shot('paged');
    key('End');
    await until('the last row', async () => (await focusedRow())?.[0] === LISTED - 1);
    assert.deepEqual((await focusedRow()).slice(1, 3), [String(LISTED), String(LISTED)]);
    // Every drawn row has its place in the whole list, in order, with nothing missing.
    const places = await page(`[...document.querySelectorAll('li.row')].map((r) => [Number(r.getAttribute('aria-posinset')), r.getAttribute('aria-setsize')])`);
    assert.ok(places.every(([, size]) => size === String(LISTED)));
    const pos = places.map(([p]) => p).sort((a, b) => a - b);
    assert.ok(pos.every((p, i) => i === 0 || p === pos[i - 1] + 1), `contiguous: ${pos}`);
    assert.equal(pos.at(-1), LISTED);
    await sleep(200);
    await shot('end');
    assert.deepEqual(await seriousViolations(w.insp, 'aside.drawer'), [], 'axe on the drawer');
    key('Home');
    await until('the first row again', async () => (await focusedRow())?.[0] === 0);
    key('Escape');
    await until('the filter focused', () => page(`document.activeElement === ${filter}`));
  });
});
