// The message input and the clarification prompt in the real window against the platform
// stand-in: a typed turn sent with a real Enter, a file attached through the real file
// dialog, a tool approval answered "For this conversation", a free-text question answered
// in the message box, and a long turn stopped.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openInFirstPane } from './panes.mjs';
import { focusDialog, screenshot } from './window.mjs';
import { root, sleep, until } from './platform.mjs';
import { seriousViolations } from './axe.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

// Page-side helpers: the controls a user sees, found by their labels and texts.
const HELPERS = `(window.__i = {
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  button: (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text),
  hints: () => document.querySelector('.hints')?.textContent.replace(/\\s+/g, ' ').trim() ?? '',
  prompt: () => document.querySelector('[role=group][aria-label="Tool approval required"], [role=group][aria-label="The agent asks"]'),
  shown: (text) => document.querySelector('main').innerText.includes(text),
  clear: () => { __i.box().value = ''; __i.box().dispatchEvent(new Event('input', { bubbles: true })); },
}, true)`;

describe('the message input and the clarification prompt against the platform stand-in', () => {
  let platform;
  let w;
  let win;
  const scratch = mkdtempSync(join(tmpdir(), 'velk-attach-'));
  const page = (expr) => w.insp.evaluate(expr);

  // Types into the message box with real key presses and sends with a real Enter.
  async function typeAndEnter(text) {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__i.clear(), __i.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '15', text]);
    await until('the typed text', () => page(`__i.box().value === ${JSON.stringify(text)}`));
    execFileSync('xdotool', ['key', 'Return']);
    await until('the box to empty', () => page(`__i.box().value === ''`));
  }

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS));
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('a typed question goes out on Enter and the agent answers it', async () => {
    const question = `what is new ${Date.now()}`;
    await typeAndEnter(question);
    await until('the question in the pane', () => page(`__i.shown(${JSON.stringify(question)})`));
    await until('the turn to finish', () => page(`!__i.button('Stop')`), 30000);
  });

  test('a file attached through the file dialog is staged and sent with the turn', async () => {
    const file = join(scratch, 'notes.txt');
    writeFileSync(file, 'release notes\n');
    await page(`(document.querySelector('button[aria-label="Attach a file"]').click(), true)`);
    await focusDialog('Attach a file');
    // Keys sent while the dialog is still settling can be lost: type the path again until
    // the upload is reported.
    for (let i = 0; i < 5 && !(await page(`__i.hints().includes('Attached notes.txt')`)); i++) {
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
      await sleep(300);
      execFileSync('xdotool', ['type', '--delay', '20', file]);
      execFileSync('xdotool', ['key', 'Return']);
      for (let j = 0; j < 30 && !(await page(`__i.hints().includes('Attached notes.txt')`)); j++) await sleep(100);
    }
    assert.match(await page('__i.hints()'), /· Attached notes\.txt/);
    assert.equal(await page(`!!__i.button('clear attachments')`), true);
    await screenshot(join(artifacts, 'input-staged.png'));

    await typeAndEnter('summarise the attached notes');
    await until('the staging area to empty', () => page(`!__i.button('clear attachments')`));
    await until('the question in the pane', () => page(`__i.shown('summarise the attached notes')`));
    await until('the turn to finish', () => page(`!__i.button('Stop')`), 30000);
  });

  test('"@@" browses the workspace in the picker, and Escape closes it', async () => {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__i.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '15', 'look at @@']);
    await until('the picker', () => page(`!!document.querySelector('[role=dialog][aria-label="Browse files"]')`));
    await until('its entries', () => page(`document.querySelectorAll('[aria-label="Browse files"] [role=option]').length > 0 ||
      document.querySelector('[aria-label="Browse files"]').innerText.includes('empty directory')`));
    await screenshot(join(artifacts, 'input-picker.png'));
    execFileSync('xdotool', ['key', 'Escape']);
    await until('the picker to close', () => page(`!document.querySelector('[role=dialog][aria-label="Browse files"]')`));
    assert.equal(await page(`__i.box().value`), 'look at @@');
    await page(`(__i.clear(), true)`);
  });

  test('"@" completes workspace paths and Tab inserts the highlighted one', async () => {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__i.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '15', 'open @']);
    await until('the completion list', () => page(`document.querySelectorAll('[aria-label="File completions"] [role=option]').length > 1`));
    execFileSync('xdotool', ['key', 'Down']);
    const second = await page(`document.querySelectorAll('[aria-label="File completions"] [role=option]')[1].textContent`);
    await screenshot(join(artifacts, 'input-completion.png'));
    assert.deepEqual(await seriousViolations(w.insp, '.input-bar'), [], 'axe on the input bar');
    execFileSync('xdotool', ['key', 'Tab']);
    const name = second.trim().split(/\s/)[0];
    await until('the inserted path', async () => (await page(`__i.box().value`)).startsWith('open @') &&
      (await page(`__i.box().value`)).includes(name));
    await page(`(__i.clear(), true)`);
  });

  test('a tool approval is answered "For this conversation"', async () => {
    await typeAndEnter('approve the cleanup');
    await until('the approval prompt', () => page(`__i.prompt()?.getAttribute('aria-label') === 'Tool approval required'`), 30000);
    assert.equal(await page(`__i.box().disabled`), true, 'the message box waits for the approval');
    const text = await page(`__i.prompt().innerText`);
    assert.match(text, /1 file write \+ 1 bash command/);
    assert.match(text, /to review/);
    assert.equal(await page(`!!__i.button('Always') && !!__i.button('For this conversation')`), true);
    await screenshot(join(artifacts, 'clarification.png'));
    // Judged after answering, so a finding does not leave the next tests behind a prompt.
    const violations = await seriousViolations(w.insp, '[role=group][aria-label="Tool approval required"]');

    await page(`(__i.button('For this conversation').click(), true)`);
    await until('the prompt to go', () => page(`!__i.prompt()`), 30000);
    assert.deepEqual(violations, [], 'axe on the prompt');
    await until('the message box back', () => page(`!__i.box().disabled`));
    await until('the turn to finish', () => page(`!__i.button('Stop')`), 30000);
  });

  test('a free-text question is answered in the message box', async () => {
    await typeAndEnter('ask me which branch');
    await until('the question prompt', () => page(`__i.prompt()?.getAttribute('aria-label') === 'The agent asks'`), 30000);
    assert.match(await page(`__i.prompt().innerText`), /Type your answer in the message box below\./);
    assert.equal(await page(`__i.box().disabled`), false);
    await typeAndEnter('the main branch');
    await until('the prompt to go', () => page(`!__i.prompt()`), 30000);
    await until('the turn to finish', () => page(`!__i.button('Stop')`), 30000);
  });

  test('a long turn is stopped with Stop', async () => {
    await typeAndEnter('long');
    await until('Stop', () => page(`!!__i.button('Stop')`), 30000);
    await page(`(__i.button('Stop').click(), true)`);
    await until('Stop to go', () => page(`!__i.button('Stop')`), 30000);
    assert.doesNotMatch(w.log(), /Bearer|Authorization/);
  });
});
