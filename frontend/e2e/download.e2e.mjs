// A file the page offers for saving through a temporary link becomes a download in the
// real window shell: the desktop's save dialog proposes the base name, the file lands
// where the user chose, and the page never navigates.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { focusDialog, launch } from './window.mjs';
import { until } from './platform.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** What the attachment viewer does: a temporary link with a data URL and a file name. */
const offer = (name, text) => `(() => {
  const a = document.createElement('a');
  a.href = 'data:text/plain;base64,' + btoa(${JSON.stringify(text)});
  a.download = ${JSON.stringify(name)};
  document.body.appendChild(a);
  a.click();
  a.remove();
  return true;
})()`;

describe('downloads in the window shell', () => {
  let w;
  const dir = mkdtempSync(join(tmpdir(), 'velk-download-'));
  before(async () => {
    w = await launch(process.env.VELK_HARNESS_BIN);
  });
  after(async () => {
    await w?.stop();
  });

  test('the save dialog proposes the base name and the file is saved where chosen', async () => {
    await w.insp.evaluate(offer('../../notes e2e.txt', 'saved through the dialog\n'));
    await focusDialog('Save file');
    const target = join(dir, 'notes e2e.txt');
    // Only the folder is typed in front of the proposed name: the saved name proves
    // what the dialog proposed. Keys sent while the dialog settles can be lost.
    for (let i = 0; i < 5 && !existsSync(target); i++) {
      execFileSync('xdotool', ['key', '--clearmodifiers', 'Home']);
      execFileSync('xdotool', ['type', '--delay', '20', `${dir}/`]);
      execFileSync('xdotool', ['key', 'Return']);
      for (let j = 0; j < 30 && !/download saved/.test(w.log()); j++) await sleep(100);
    }
    await until('the saved log line', async () => w.log().includes(`velk-zuzo: download saved to ${target}`));
    assert.equal(readFileSync(target, 'utf8'), 'saved through the dialog\n');
    assert.equal(await w.insp.evaluate('location.href'), 'app://velk-zuzo/index.html');
  });

  test('cancelling the dialog saves nothing and leaves the page in place', async () => {
    await w.insp.evaluate(offer('cancelled.txt', 'never written'));
    await focusDialog('Save file');
    execFileSync('xdotool', ['key', 'Escape']);
    // The harness echoes after the dialog has gone: a barrier for the main loop.
    await until('the dialog to close', async () => {
      try {
        execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Save file']);
        return false;
      } catch {
        return true;
      }
    });
    assert.deepEqual(await w.insp.call('Echo', 'after'), { ok: true, value: 'after' });
    assert.equal(existsSync(join(dir, 'cancelled.txt')), false);
    assert.doesNotMatch(w.log(), /cancelled\.txt|download: /);
    assert.equal(await w.insp.evaluate('location.href'), 'app://velk-zuzo/index.html');
  });
});
