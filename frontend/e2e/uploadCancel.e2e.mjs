// A large upload in the real window against the platform stand-in, which reads uploads at a
// set rate so the transfer lasts long enough to watch: a 200 MB file picked through the file
// dialog shows its progress moving, and its "x" ends the upload on the wire.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openInFirstPane } from './panes.mjs';
import { focusDialog, screenshot } from './window.mjs';
import { root, sleep, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const SIZE = 200 * 1000 * 1000;

const HELPERS = `(window.__i = {
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  hints: () => document.querySelector('.hints')?.textContent.replace(/\\s+/g, ' ').trim() ?? '',
  chips: () => [...document.querySelectorAll('[aria-label="Staged files"] li')].map((e) => e.textContent.replace(/\\s+/g, ' ').trim()),
  bar: () => document.querySelector('[aria-label="Staged files"] progress')?.value ?? -1,
  shown: (text) => document.querySelector('main').innerText.includes(text),
  clear: () => { __i.box().value = ''; __i.box().dispatchEvent(new Event('input', { bubbles: true })); },
}, true)`;

const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

describe('a large upload against the platform stand-in', () => {
  let platform;
  let w;
  let win;
  const scratch = mkdtempSync(join(tmpdir(), 'velk-upload-'));
  // The stand-in keeps large uploads in files under its temporary directory: this one.
  const standInTmp = join(scratch, 'stand-in');
  const page = (expr) => w.insp.evaluate(expr);
  const spilled = () => readdirSync(standInTmp).filter((d) => d.startsWith('brain-sim-uploads-'))
    .flatMap((d) => readdirSync(join(standInTmp, d)).map((f) => statSync(join(standInTmp, d, f)).size));

  before(async () => {
    execFileSync('mkdir', ['-p', standInTmp]);
    const saved = { rate: process.env.DEMO_UPLOAD_RATE, tmp: process.env.TMPDIR };
    process.env.DEMO_UPLOAD_RATE = String(8 * 1000 * 1000);
    process.env.TMPDIR = standInTmp;
    try {
      ({ platform, w, win } = await openInFirstPane(HELPERS));
    } finally {
      for (const [k, v] of [['DEMO_UPLOAD_RATE', saved.rate], ['TMPDIR', saved.tmp]]) {
        if (v === undefined) delete process.env[k]; else process.env[k] = v;
      }
    }
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('a 200 MB file shows its progress moving, and its "x" cancels the upload', async () => {
    const file = join(scratch, 'big.bin');
    writeFileSync(file, Buffer.alloc(SIZE, 0x5a));
    await page(`(document.querySelector('button[aria-label="Attach a file"]').click(), true)`);
    await focusDialog('Attach a file');
    const uploading = () => page(`__i.chips().some((c) => c.startsWith('big.bin') && c.includes('%'))`);
    for (let i = 0; i < 5 && !(await uploading()); i++) {
      xdo('key', '--clearmodifiers', 'ctrl+l');
      await sleep(300);
      xdo('type', '--delay', 20, file);
      xdo('key', 'Return');
      for (let j = 0; j < 30 && !(await uploading()); j++) await sleep(100);
    }
    assert.equal(await uploading(), true, 'the chip shows the upload');
    await until('the progress past 5%', async () => (await page('__i.bar()')) >= 5, 30000);
    const first = await page('__i.bar()');
    const chip = (await page('__i.chips()'))[0];
    assert.match(chip, /^big\.bin \d+% of 200(\.0)? MB ×$/);
    await until('the progress to move on', async () => (await page('__i.bar()')) > first, 30000);
    assert.ok((await page('__i.bar()')) < 100, 'still uploading');
    assert.ok(Math.max(0, ...spilled()) > 0, 'the stand-in is receiving the file');
    await screenshot(join(artifacts, 'upload-progress.png'));

    await page(`(document.querySelector('button[aria-label="Remove big.bin"]').click(), true)`);
    await until('the chip to go', () => page(`__i.chips().length === 0`));
    // The stand-in drops a part-received file once the client ends the request.
    await until('the stand-in to see the upload end', () => spilled().length === 0, 15000);
    assert.doesNotMatch(await page('__i.hints()'), /Attached big\.bin/);
    await screenshot(join(artifacts, 'upload-cancelled.png'));

    // The next turn goes without it.
    xdo('windowfocus', '--sync', win);
    await page(`(__i.clear(), __i.box().focus(), true)`);
    xdo('type', '--delay', 15, 'nothing attached now');
    await until('the typed text', () => page(`__i.box().value === 'nothing attached now'`));
    xdo('key', 'Return');
    await until('the question in the pane', () => page(`__i.shown('nothing attached now')`));
    await until('the turn to finish', () => page(`![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Stop')`), 30000);
    assert.equal(await page(`!!document.querySelector('button[title="Download big.bin"]')`), false);
    assert.equal(existsSync(file), true, 'the picked file is left alone');
  });
});
