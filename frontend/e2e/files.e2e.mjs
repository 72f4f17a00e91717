// Files the way people give them, in the real window against the platform stand-in: a real
// X drag of files from another program onto a pane, a picture put on the clipboard with
// xclip and pasted with a real Ctrl+V, and a conversation exported through the real save
// dialog and read back with the page's Markdown library.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { marked } from 'marked';
import { openInFirstPane } from './panes.mjs';
import { focusDialog, screenshot } from './window.mjs';
import { root, sleep, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

const HELPERS = `(window.__i = {
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  hints: () => document.querySelector('.hints')?.textContent.replace(/\\s+/g, ' ').trim() ?? '',
  chips: () => [...document.querySelectorAll('[aria-label="Staged files"] li')].map((e) => e.textContent.replace(/\\s+/g, ' ').trim()),
  shown: (text) => document.querySelector('main').innerText.includes(text),
  marked: () => !!document.querySelector('[data-drop-target]'),
  clear: () => { __i.box().value = ''; __i.box().dispatchEvent(new Event('input', { bubbles: true })); },
}, true)`;

const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

describe('files by drag and drop, paste and export against the platform stand-in', () => {
  let platform;
  let w;
  let win;
  const scratch = mkdtempSync(join(tmpdir(), 'velk-files-'));
  const page = (expr) => w.insp.evaluate(expr);
  const helpers = [];

  async function sendTurn(text) {
    xdo('windowfocus', '--sync', win);
    await page(`(__i.clear(), __i.box().focus(), true)`);
    xdo('type', '--delay', 15, text);
    await until('the typed text', () => page(`__i.box().value === ${JSON.stringify(text)}`));
    xdo('key', 'Return');
    await until('the staged files to go with the turn', () => page(`__i.chips().length === 0`));
    await until('the question in the pane', () => page(`__i.shown(${JSON.stringify(text)})`));
    await until('the turn to finish', () => page(`![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Stop')`), 30000);
  }

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS));
  });
  after(async () => {
    for (const h of helpers) if (h.exitCode === null) h.kill();
    await w?.stop();
    await platform?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('files dragged from another program onto the pane are staged in order, a folder refused, and sent', async () => {
    const notes = join(scratch, 'release notes.txt');
    const data = join(scratch, 'data.json');
    const folder = join(scratch, 'photos');
    writeFileSync(notes, 'release notes\n');
    writeFileSync(data, '{"a": 1}\n');
    mkdirSync(folder);
    const source = spawn(process.env.VELK_DRAG_SOURCE_BIN,
      [pathToFileURL(notes).href, pathToFileURL(folder).href, pathToFileURL(data).href], { stdio: 'ignore' });
    helpers.push(source);
    let src = '';
    await until('the drag source', () => {
      try { src = xdo('search', '--onlyvisible', '--name', 'velk drag source').split('\n')[0]; } catch { src = ''; }
      return src !== '';
    });
    await sleep(300);
    // Press on the source, move over the window's pane in steps (as a hand does), then let go.
    xdo('mousemove', '--window', src, 60, 50);
    xdo('mousedown', 1);
    for (const [x, y] of [[1080, 60], [900, 200], [600, 300], [400, 350]]) {
      xdo('mousemove', x, y);
      await sleep(150);
    }
    await until('the pane to show it takes the drop', () => page('__i.marked()'));
    await screenshot(join(artifacts, 'files-drag-over.png'));
    xdo('mouseup', 1);
    await until('the two files staged', () => page(`__i.chips().length === 2 && !__i.chips().some((c) => c.includes('%'))`));
    assert.deepEqual((await page('__i.chips()')).map((c) => c.replace(/ \d+ B ×$/, '')), ['release notes.txt', 'data.json']);
    assert.match(await page('__i.hints()'), /photos is a folder: only files can be attached/);
    assert.equal(await page('__i.marked()'), false);
    await screenshot(join(artifacts, 'files-dropped.png'));
    await sendTurn('what changed in the dropped files');
    assert.equal(await page(`!!document.querySelector('button[title="Download release notes.txt"]')`), true);
  });

  test('a picture on the clipboard pasted with Ctrl+V in the message box is staged and sent', async () => {
    const png = join(scratch, 'shot.png');
    execFileSync('convert', ['-size', '40x30', 'xc:#0ea5e9', png]);
    const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', png], { stdio: 'ignore' });
    helpers.push(xclip);
    await sleep(300);
    xdo('windowfocus', '--sync', win);
    await page(`(__i.clear(), __i.box().focus(), true)`);
    xdo('key', '--clearmodifiers', 'ctrl+v');
    await until('the pasted picture staged', () => page(`__i.hints().includes('Attached pasted-image-')`));
    const chips = await page('__i.chips()');
    assert.equal(chips.length, 1);
    assert.match(chips[0], /^pasted-image-\d{4}-\d\d-\d\d-\d{6}\.png \d+ (B|KB) ×$/);
    assert.equal(await page(`__i.box().value`), '', 'the picture is not pasted as text');
    await screenshot(join(artifacts, 'files-pasted.png'));
    await sendTurn('what is in the pasted picture');
    xclip.kill();

    // Text still pastes as text.
    const text = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    helpers.push(text);
    text.stdin.end('plain words');
    await sleep(300);
    xdo('windowfocus', '--sync', win);
    await page(`(__i.clear(), __i.box().focus(), true)`);
    xdo('key', '--clearmodifiers', 'ctrl+v');
    await until('the text pasted', () => page(`__i.box().value === 'plain words'`));
    assert.deepEqual(await page('__i.chips()'), []);
    text.kill();
    await page(`(__i.clear(), true)`);
  });

  test('the conversation exported through the save dialog is written whole and reads back', async () => {
    const target = join(scratch, 'exported.md');
    await page(`(document.querySelector('button[aria-label="Export conversation…"]').click(), true)`);
    await focusDialog('Export conversation');
    for (let i = 0; i < 5 && !existsSync(target); i++) {
      xdo('key', '--clearmodifiers', 'ctrl+a');
      await sleep(200);
      xdo('type', '--delay', 20, target);
      xdo('key', 'Return');
      for (let j = 0; j < 30 && !existsSync(target); j++) await sleep(100);
    }
    await until('the export reported', () => page(`__i.shown('Exported to ${target}')`));
    await screenshot(join(artifacts, 'files-exported.png'));
    const md = readFileSync(target, 'utf8');
    const html = marked.parse(md);
    assert.match(html, /^<h1>.+<\/h1>/);
    for (const q of ['what changed in the dropped files', 'what is in the pasted picture']) {
      assert.ok(html.includes(`<blockquote>\n<p>${q}</p>\n</blockquote>`), `${q} quoted`);
    }
    assert.match(md, /Attachments: release notes\.txt, data\.json/);
    assert.match(md, /Attachments: pasted-image-[\d-]+\.png/);
  });
});
