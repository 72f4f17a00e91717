// The settings panel in the real window against the platform stand-in: opened from the
// header's button, every tab changes what the service keeps, the remote keys still move
// the pane focus behind the dialog, and each tab passes an accessibility audit.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { focusDialog, launch, screenshot } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';
import { seriousViolations } from './axe.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

// Page-side helpers, installed once: find controls by their visible text or label the
// way a user does, and change fields the way typing does (an input event per change).
const HELPERS = `(window.__s = {
  dialog: () => document.querySelector('[role=dialog][aria-label="User settings"]'),
  button: (text, scope) => [...(scope ?? __s.dialog()).querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  byLabel: (label) => __s.dialog().querySelector('[aria-label="' + label + '"]') ??
    [...__s.dialog().querySelectorAll('label')].find((l) => l.textContent.trim() === label)?.control,
  type: (el, value) => { el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); return true; },
  choose: (el, value) => { el.value = value; el.dispatchEvent(new Event('change', { bubbles: true })); return true; },
  items: (testid) => [...__s.dialog().querySelectorAll('[data-testid=' + testid + ']')],
  item: (testid, text) => __s.items(testid).find((i) => i.textContent.includes(text)),
  error: () => __s.dialog()?.querySelector('[role=alert]')?.textContent ?? '',
}, true)`;

describe('the settings panel against the platform stand-in', () => {
  let platform;
  let w;
  const page = (expr) => w.insp.evaluate(expr);
  const tab = async (label) => {
    assert.equal(await page(`(__s.button(${JSON.stringify(label)}).click(), true)`), true);
  };
  const shot = (name) => screenshot(join(artifacts, `settings-${name}.png`));
  const audit = async (name) => {
    assert.deepEqual(await seriousViolations(w.insp, '[role=dialog][aria-label="User settings"]'), [], `axe on ${name}`);
  };
  const noError = async () => assert.equal(await page('__s.error()'), '');

  before(async () => {
    platform = await startPlatform();
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir]);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await page(HELPERS);
    // Two conversations in panes 1 and 2, so the remote keys have a focus to move.
    await until('the conversation list', () => page(`document.querySelectorAll('li.row[data-conv]').length >= 2`));
    for (const [conv, slot] of [['conv-welcome', '1'], ['conv-relay', '2']]) {
      await page(`__s.choose(document.querySelector('li.row[data-conv="${conv}"] select.pane'), '${slot}')`);
    }
    await until('pane focus', () => page(`/focus \\[\\d\\]/.test(document.querySelector('header').textContent)`));
    await page(`(document.querySelector('button[aria-label="Close conversation list"]')?.click(), true)`);
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('opens from the header on Memories; a memory is added, edited and deleted', async () => {
    await until('the Settings button', () => page(`!!__s.button('Settings', document.querySelector('header'))`));
    await page(`(__s.button('Settings', document.querySelector('header')).click(), true)`);
    await until('the seeded memories', () => page(`!!__s.dialog() && __s.items('memory').length === 7`));
    assert.equal(await page(`__s.dialog().querySelector('[role=tab][aria-selected=true]').textContent.trim()`), 'Memories');
    assert.deepEqual(await page(`__s.items('memory').map((i) => i.querySelector('.chip').textContent)`),
      ['USER', 'USER', 'USER', 'FEEDBACK', 'FEEDBACK', 'REFERENCE', 'REFERENCE']);
    await shot('memories');
    await audit('Memories');

    const fact = `Likes <b>green</b> tea ${Date.now()}`;
    await page(`__s.choose(__s.byLabel('Memory type'), 'feedback')`);
    await page(`__s.type(__s.byLabel('New memory'), ${JSON.stringify('  ' + fact + '  ')})`);
    await page(`(__s.button('Add').click(), true)`);
    await until('the new memory', () => page(`!!__s.item('memory', ${JSON.stringify(fact)})`));
    await noError();
    const created = (await w.insp.call('ListMemories')).value.find((m) => m.content === fact);
    assert.equal(created?.type, 'feedback', 'stored trimmed, under the chosen type');
    assert.equal(await page(`__s.item('memory', ${JSON.stringify(fact)}).querySelector('b')`), null, 'shown as text');

    await page(`(__s.button('Edit', __s.item('memory', ${JSON.stringify(fact)})).click(), true)`);
    await page(`__s.type(__s.byLabel('Memory content'), 'Likes jasmine tea')`);
    await page(`(__s.button('Save').click(), true)`);
    await until('the edited memory', () => page(`!!__s.item('memory', 'Likes jasmine tea') && !__s.byLabel('Memory content')`));
    await noError();

    await page(`(__s.button('Delete', __s.item('memory', 'Likes jasmine tea')).click(), true)`);
    await until('the deleted memory gone', () => page(`!__s.item('memory', 'Likes jasmine tea') && __s.items('memory').length === 7`));
    assert.equal((await w.insp.call('ListMemories')).value.some((m) => m.id === created.id), false);
  });

  test('a policy is toggled through its label and deleted', async () => {
    await tab('Approval policies');
    await until('the seeded policies', () => page(`__s.items('policy').length === 3`));
    const rules = await page(`__s.items('policy').map((r) => r.querySelector('label').textContent.replace(/\\s+/g, ' ').trim())`);
    assert.ok(rules.some((r) => r.startsWith('bash · args = make test · https://')), rules.join('\n'));
    assert.ok(rules.some((r) => r.startsWith('write_file · args ~ src/**')), rules.join('\n'));
    await shot('policies');
    await audit('Approval policies');

    const box = `__s.item('policy', 'write_file').querySelector('input[type=checkbox]')`;
    assert.equal(await page(`${box}.checked`), false);
    await page(`(__s.item('policy', 'write_file').querySelector('strong').click(), true)`);
    await until('the toggled policy', () => page(`${box}.checked`));
    assert.equal((await w.insp.call('ListUserPolicy')).value.find((p) => p.tool_name === 'write_file').auto_approve, true);

    await page(`(__s.button('Delete', __s.item('policy', 'web_fetch')).click(), true)`);
    await until('the deleted policy gone', () => page(`__s.items('policy').length === 2 && !__s.item('policy', 'web_fetch')`));
    await noError();
  });

  test('a new profile is saved, made the default and shows the active chip', async () => {
    await tab('Model profiles');
    await until('the seeded profiles', () => page(`__s.items('profile').length === 2`));
    assert.match(await page(`__s.item('profile', 'Fast and cheap').textContent`), /all roles use system defaults/);
    assert.match(await page(`__s.item('profile', 'Balanced').textContent`), /active/);

    await page(`(__s.button('New profile').click(), true)`);
    await page(`__s.type(__s.byLabel('Profile name'), '  Night shift ')`);
    await page(`__s.choose(__s.byLabel('planner'), 'qwen3-235b')`);
    await shot('profiles');
    await audit('Model profiles');
    await page(`(__s.button('Save').click(), true)`);
    await until('the new profile', () => page(`!!__s.item('profile', 'Night shift') && !__s.byLabel('Profile name')`));
    await noError();
    const saved = (await w.insp.call('ListModelProfileDetails')).value.find((p) => p.name === 'Night shift');
    assert.deepEqual(saved.overrides, { planner: 'qwen3-235b' });

    await page(`__s.choose(__s.byLabel('Default profile:'), ${JSON.stringify(saved.id)})`);
    await until('the active chip on the new profile', () =>
      page(`[...__s.item('profile', 'Night shift').querySelectorAll('.chip')].some((c) => c.textContent === 'active')`));
    assert.equal(await page(`__s.item('profile', 'Balanced').querySelector('.chip')`), null);
    assert.equal((await w.insp.call('GetUserActiveProfile')).value.profile_id, saved.id);
  });

  test('the account is saved trimmed', async () => {
    await tab('Account');
    await until('the account', () => page(`__s.byLabel('Display name')?.value === 'Demo User'`));
    assert.equal(await page(`__s.byLabel('Timezone').placeholder`), 'America/Chicago');
    await shot('account');
    await audit('Account');
    await page(`__s.type(__s.byLabel('Display name'), '  Ada Example ')`);
    await page(`__s.type(__s.byLabel('Timezone'), ' America/Chicago ')`);
    await page(`(__s.button('Save').click(), true)`);
    await until('the saved account', async () => (await w.insp.call('GetUserProfile')).value?.display_name === 'Ada Example');
    assert.deepEqual((await w.insp.call('GetUserProfile')).value, { display_name: 'Ada Example', timezone: 'America/Chicago' });
    await noError();
  });

  test('PageDown moves the pane focus behind the open panel; Escape closes it', async () => {
    const focus = () => page(`document.querySelector('header').textContent.match(/focus \\[(\\d)\\]/)?.[1] ?? ''`);
    const before = await focus();
    assert.ok(before === '1' || before === '2', `focus ${before}`);
    // The cursor in one of the dialog's fields, as a user would have it.
    await page(`(__s.byLabel('Display name').focus(), true)`);
    await focusDialog('velk-zuzo');
    execFileSync('xdotool', ['key', 'Next']);
    await until('the focus to move', async () => (await focus()) !== before);
    assert.equal(await page(`!!__s.dialog()`), true, 'the panel stays open');
    assert.equal(await page(`__s.byLabel('Display name').value`), '  Ada Example ', 'the field did not take the key');

    execFileSync('xdotool', ['key', 'Escape']);
    await until('the panel to close', () => page(`!__s.dialog()`));

    // A new opening starts on Memories again.
    await page(`(__s.button('Settings', document.querySelector('header')).click(), true)`);
    await until('the reopened panel', () => page(`!!__s.dialog() && __s.items('memory').length === 7`));
    assert.equal(await page(`__s.dialog().querySelector('[role=tab][aria-selected=true]').textContent.trim()`), 'Memories');
    assert.doesNotMatch(w.log(), /Bearer|Authorization/);
  });
});
