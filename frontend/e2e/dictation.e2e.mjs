// Dictation in the real window with the native audio on SDL's disk driver: the push-to-talk
// key records a known utterance from the driver's input file, the stand-in transcribes it,
// the transcript goes out as a voice turn, and the answer is read aloud into the driver's
// output file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { showInPane } from './panes.mjs';
import { launch } from './window.mjs';
import { sleep, startPlatform, until } from './platform.mjs';

// The stand-in's transcription answers every recording with this sentence.
const TRANSCRIPT = 'Show me what changed in the relay since yesterday.';

describe('dictation through the native microphone against the platform stand-in', () => {
  let platform;
  let w;
  let win;
  let out;
  let dir;
  const page = (expr) => w.insp.evaluate(expr);
  const mic = () => page(`document.querySelector('button[aria-label="Stop dictation"]') ? 'listening' : 'idle'`);

  before(async () => {
    // A spoken sentence as the microphone delivers it: signed 16-bit mono at 16 kHz, raw.
    dir = mkdtempSync(join(tmpdir(), 'velk-dictation-'));
    const wav = join(dir, 'utterance.wav');
    const raw = join(dir, 'in.raw');
    out = join(dir, 'out.raw');
    execFileSync('espeak-ng', ['-w', wav, 'show me what changed in the relay since yesterday']);
    execFileSync('sox', [wav, '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]);

    platform = await startPlatform();
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir], {
      SDL_AUDIODRIVER: 'disk', SDL_DISKAUDIOFILEIN: raw, SDL_DISKAUDIOFILE: out,
    });
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await showInPane(w.insp, until, 'conv-welcome', 1);
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('push to talk records, sends the transcript as a voice turn and reads the answer aloud', async () => {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(document.querySelector('textarea[aria-label="Message"]').focus(), true)`);

    // The page installs the service's dictation once the speech configuration has come;
    // a press before that reports dictation unavailable, and the user presses again.
    const unavailable = () => page(`document.querySelector('.hints').textContent.includes('speech-to-text is not available')`);
    for (let i = 0; i < 20 && (await mic()) !== 'listening'; i++) {
      execFileSync('xdotool', ['key', 'F8']);
      await until('the microphone to answer', async () => (await mic()) === 'listening' || (await unavailable()));
      if ((await mic()) !== 'listening') await sleep(500);
    }
    assert.equal(await mic(), 'listening');
    assert.match(await page(`document.querySelector('.hints').textContent`), /TTS on \(voice turns\)/);
    // Long enough for the driver to deliver the sentence.
    await sleep(3000);
    execFileSync('xdotool', ['key', 'F8']);

    await until('the transcript in the pane', () => page(`document.querySelector('main').innerText.includes(${JSON.stringify(TRANSCRIPT)})`), 30000);
    assert.equal(await mic(), 'idle');
    assert.equal(await page(`document.querySelector('textarea[aria-label="Message"]').value`), '');
    assert.doesNotMatch(await page(`document.querySelector('.hints').textContent`), /speech-to-text|microphone/);

    // The answer is a voice answer: it is synthesised and played into the output file.
    await until('the read-aloud', () => existsSync(out) && statSync(out).size > 16000, 60000);
    assert.doesNotMatch(w.log(), /Bearer|Authorization/);
  });
});
