// The shell in the real window against the platform stand-in: the drawer places three
// conversations, real key presses move the focus, a new conversation fills the last free
// pane and the next one asks for a pane, a mode change comes back as a lifecycle event,
// and a conversation is closed from the drawer. Each state is audited for accessibility
// and photographed under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, screenshot } from './window.mjs';
import { root, sleep, startPlatform, until } from './platform.mjs';
import { seriousViolations } from './axe.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

// Page-side helpers: controls found by what a user reads, changes made the way a
// selector makes them.
const HELPERS = `(window.__sh = {
  header: () => document.querySelector('header'),
  drawer: () => document.querySelector('aside.drawer'),
  row: (id) => document.querySelector('li.row[data-conv="' + id + '"]'),
  rows: () => [...document.querySelectorAll('li.row[data-conv]')].map((r) => r.dataset.conv),
  button: (text, scope) => [...(scope ?? document).querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  choose: (el, value) => { el.value = value; el.dispatchEvent(new Event('change', { bubbles: true })); return true; },
  focus: () => (__sh.header().textContent.match(/focus \\[(\\d)\\]/) ?? [])[1] ?? null,
  cells: () => [...document.querySelectorAll('.cell')].map((c) => c.dataset.slot + ':' + (c.classList.contains('rail') ? 'rail' : 'view')),
  open: () => { if (!__sh.drawer().classList.contains('open')) __sh.button('☰ List').click(); return true; },
  shut: () => { document.querySelector('button[aria-label="Close conversation list"]')?.click(); return true; },
}, true)`;

function key(name) {
  execFileSync('xdotool', ['key', name]);
}

describe('the shell against the platform stand-in', () => {
  let platform;
  let w;
  const page = (expr) => w.insp.evaluate(expr);
  const shot = (name) => screenshot(join(artifacts, `shell-${name}.png`));
  // The conversation views in the panes and the message input are audited by their own
  // suites; this one audits the frame around them.
  const audit = async (what) =>
    assert.deepEqual(await seriousViolations(w.insp, null, { exclude: ['.cell.content', '.input-cell'] }), [], `axe with ${what}`);

  before(async () => {
    platform = await startPlatform();
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir]);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await page(HELPERS);
    await until('the conversation list', () => page(`__sh.rows().length >= 4`));
    // Keys go to the focused X window: give it the keyboard.
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('the header names the signed-in user and asks for a pane before any is used', async () => {
    assert.equal(await page(`document.querySelector('[data-testid=user]').textContent`), 'u-demo');
    assert.match(await page(`document.querySelector('main').textContent`), /Assign a conversation to a pane to send messages\./);
  });

  test('the drawer places three conversations in panes 1, 2 and 4', async () => {
    await page(`__sh.open()`);
    await until('bridges in the drawer', () => page(`__sh.drawer().querySelectorAll('select[title="Bridge to run this conversation on"] option').length > 0`));
    await sleep(300); // the slide-in takes 200 ms
    await shot('drawer');
    await audit('the drawer open');
    for (const [conv, slot] of [['conv-welcome', '1'], ['conv-relay', '2'], ['conv-notes', '4']]) {
      await page(`__sh.choose(__sh.row('${conv}').querySelector('select.pane'), '${slot}')`);
    }
    assert.deepEqual(
      await page(`['conv-welcome', 'conv-relay', 'conv-notes'].map((id) => __sh.row(id).querySelector('select.pane').value)`),
      ['1', '2', '4'],
    );
    await page(`__sh.shut()`);
    assert.deepEqual(await page(`__sh.cells()`), ['1:view', '3:rail', '2:view', '4:view']);
    assert.equal(await page(`__sh.focus()`), '1');
  });

  test('PageDown and PageUp on the keyboard move the focus between the used panes', async () => {
    const seen = [];
    for (const k of ['Next', 'Next', 'Next', 'Prior']) {
      const before = await page(`__sh.focus()`);
      key(k);
      await until(`focus to move from ${before}`, async () => (await page(`__sh.focus()`)) !== before);
      seen.push(await page(`__sh.focus()`));
    }
    assert.deepEqual(seen, ['2', '4', '1', '4']);
  });

  test('a new conversation takes the free pane 3; the next one asks which pane to use', async () => {
    await page(`__sh.open()`);
    await page(`(__sh.button('+ New conversation').click(), true)`);
    await until('pane 3 in use', async () => (await page(`__sh.cells()`)).includes('3:view'));
    assert.equal(await page(`__sh.drawer().classList.contains('open')`), false);
    await sleep(300);
    await shot('four-panes');
    await audit('four panes');

    await page(`__sh.open()`);
    await page(`(__sh.button('+ New conversation').click(), true)`);
    const dialog = `document.querySelector('[role=dialog][aria-label="Choose a pane for the new conversation"]')`;
    await until('the slot picker', () => page(`!!${dialog}`));
    const newest = await page(`__sh.rows()[0]`);
    await sleep(300);
    await shot('slot-picker');
    await audit('the slot picker open');
    await page(`(__sh.button('2', ${dialog}).click(), true)`);
    await until('the picker to close', async () => !(await page(`!!${dialog}`)));
    assert.equal(await page(`__sh.row(${JSON.stringify(newest)}).querySelector('select.pane').value`), '2');
    assert.equal(await page(`__sh.row('conv-relay').querySelector('select.pane').value`), '');
  });

  test('a mode change reaches the list row through the lifecycle event', async () => {
    await page(`__sh.shut()`);
    const focused = await page(`__sh.focus()`);
    const conv = await page(`__sh.rows().find((id) => __sh.row(id).querySelector('select.pane').value === ${JSON.stringify(focused)})`);
    const mode = `__sh.header().querySelector('select[title="Conversation mode"]')`;
    const target = (await page(`${mode}.value`)) === 'code' ? 'book' : 'code';
    await page(`__sh.choose(${mode}, '${target}')`);
    await until('the mode chip in the list', () =>
      page(`[...__sh.row(${JSON.stringify(conv)}).querySelectorAll('.chip')].some((c) => c.textContent === '${target}')`));
    assert.equal(await page(`${mode}.value`), target);
  });

  test('closing a conversation from the drawer takes it off the list and its pane', async () => {
    await page(`__sh.open()`);
    await page(`(__sh.row('conv-notes').querySelector('button[title="Close conversation"]').click(), true)`);
    await until('the row to go', async () => !(await page(`__sh.rows().includes('conv-notes')`)));
    assert.equal(await page(`__sh.cells().includes('4:view')`), false);
    await page(`__sh.shut()`);
    assert.doesNotMatch(w.log(), /Bearer|Authorization/);
  });
});
