import { execFileSync } from 'node:child_process';
import { launch } from './window.mjs';
import { startPlatform, until } from './platform.mjs';

// Puts a conversation into a pane the way a user does (the drawer's pane selector), closes
// the drawer and waits for the message box of the focused pane.
export async function showInPane(insp, until, convId, slot) {
  const row = `document.querySelector('li.row[data-conv="${convId}"] select.pane')`;
  await until(`${convId} in the conversation list`, () => insp.evaluate(`!!${row}`));
  await insp.evaluate(`(() => { const s = ${row};
    s.value = '${slot}'; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
  await until('the message box', () => insp.evaluate(`!!document.querySelector('textarea[aria-label="Message"]')`));
  await insp.evaluate(`(document.querySelector('button[aria-label="Close conversation list"]')?.click(), true)`);
}

/** Starts the stand-in and the signed-in window, installs the page-side `helpers`, and
 *  shows `convId` in pane 1. Resolves with the platform, the window and its X window id. */
export async function openInFirstPane(helpers, convId = 'conv-welcome') {
  const platform = await startPlatform();
  try {
    const w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', platform.configDir]);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await w.insp.evaluate(helpers);
    await showInPane(w.insp, until, convId, 1);
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'velk-zuzo']).toString().trim().split('\n')[0];
    return { platform, w, win };
  } catch (err) {
    await platform.stop();
    throw err;
  }
}
