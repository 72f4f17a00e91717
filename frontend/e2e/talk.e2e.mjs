// Talk mode in the real window with the native audio on SDL's disk driver. The microphone
// is a FIFO the test feeds in real time (silence, and a recorded question when the test
// chooses), so the second question can be spoken exactly while the answer is read aloud.
// F9 turns talk mode on; the first question is heard, transcribed by the stand-in and
// sent as a voice turn; its answer is read aloud into the driver's output file; the second
// question, spoken over that reading, stops it and is sent in turn.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createWriteStream, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { showInPane } from './panes.mjs';
import { launch, screenshot } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
// The stand-in's transcription answers every recording with this sentence.
const TRANSCRIPT = 'Show me what changed in the relay since yesterday.';
const RATE = 16000;
const CHUNK_MS = 50;

/** A microphone fed in real time: silence unless something was queued. */
function fifoMicrophone(path) {
  const out = createWriteStream(path);
  const queue = [];
  const silence = Buffer.alloc((RATE * 2 * CHUNK_MS) / 1000);
  let timer = null;
  // The FIFO opens once the driver opens the microphone: fed from then on, with nothing
  // written ahead, so what is queued is heard when it is queued.
  out.on('open', () => {
    if (process.env.VELK_TALK_DEBUG) console.error('microphone FIFO open');
    timer = setInterval(feed, CHUNK_MS);
  });
  out.on('error', (err) => process.env.VELK_TALK_DEBUG && console.error('microphone FIFO:', err.message));
  function feed() {
    const next = queue.length ? queue[0] : null;
    if (!next) {
      out.write(silence);
      return;
    }
    const n = Math.min(next.length, silence.length);
    out.write(n < silence.length ? Buffer.concat([next.subarray(0, n), silence.subarray(n)]) : next.subarray(0, n));
    if (n === next.length) queue.shift();
    else queue[0] = next.subarray(n);
  }
  return {
    say: (pcm) => queue.push(pcm),
    close: () => {
      if (timer !== null) clearInterval(timer);
      out.destroy();
    },
  };
}

describe('talk mode through the native microphone against the platform stand-in', () => {
  let platform;
  let w;
  let win;
  let dir;
  let mic;
  let question;
  const page = (expr) => w.insp.evaluate(expr);
  const phase = () => page(`document.querySelector('.talk')?.dataset.phase ?? 'none'`);
  // Questions of this run shown in the pane (the welcome conversation's history may hold others).
  const sent = async () => (await page(`[...document.querySelectorAll('[data-testid=question]')].filter((q) => q.textContent.trim() === ${JSON.stringify(TRANSCRIPT)}).length`)) - asked;
  let asked = 0;
  const shot = (name) => screenshot(join(artifacts, `talk-${name}.png`));

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velk-talk-'));
    const wav = join(dir, 'question.wav');
    const raw = join(dir, 'question.raw');
    execFileSync('espeak-ng', ['-w', wav, 'show me what changed in the relay since yesterday']);
    execFileSync('sox', [wav, '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]);
    question = readFileSync(raw);
    const fifo = join(dir, 'mic.fifo');
    execFileSync('mkfifo', [fifo]);

    platform = await startPlatform();
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir], {
      SDL_AUDIODRIVER: 'disk', SDL_DISKAUDIOFILEIN: fifo, SDL_DISKAUDIOFILE: join(dir, 'speaker.raw'),
    });
    mic = fifoMicrophone(fifo);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await showInPane(w.insp, until, 'conv-welcome', 1);
    asked = await sent();
    win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
  });
  after(async () => {
    mic?.close();
    await w?.stop();
    await platform?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('F9 listens, a question goes out as a voice turn, its answer is read, a second question interrupts it', async (t) => {
    t.after(async () => {
      if (t.passed === false || process.env.VELK_TALK_DEBUG) console.error(w.log().split('\n').slice(-40).join('\n'));
    });
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(document.querySelector('textarea[aria-label="Message"]').focus(), true)`);
    execFileSync('xdotool', ['key', 'F9']);
    await until('talk mode to listen', async () => (await phase()) === 'listening', 15000);
    await until('the microphone to open', () => /talk listening/.test(w.log()), 15000);
    assert.match(await page(`document.querySelector('.hints').textContent`), /TTS on \(voice turns\)/);
    await shot('listening');

    mic.say(question);
    await until('the question to be heard', async () => (await phase()) === 'hearing', 10000);
    await shot('hearing');
    await until('the question to be sent', async () => (await sent()) === 1, 30000);
    await until('the answer to be read aloud', async () => (await phase()) === 'speaking', 60000);
    await shot('speaking');
    assert.match(await page(`document.querySelector('.talk [role=status]').textContent`), /Speaking the answer/);

    // Spoken over the reading: it stops, and the question is sent as well.
    mic.say(question);
    await until('the reading to stop for the new question', async () => (await phase()) === 'hearing', 10000);
    await until('the interruption in the log', async () => /talk interrupted the read-aloud/.test(w.log()), 5000);
    await until('the second question to be sent', async () => (await sent()) === 2, 30000);
    await shot('after-interruption');

    execFileSync('xdotool', ['key', 'F9']);
    await until('talk mode to end', async () => (await phase()) === 'none' || (await phase()) === 'off', 5000);
    assert.doesNotMatch(w.log(), /Bearer|Authorization/);
  });
});
