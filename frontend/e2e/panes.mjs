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
