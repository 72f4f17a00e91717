// A conversation in a pane of the real window against the platform stand-in: the question
// shows at once, the agent's steps arrive live and fold between question and answer, the
// answer's Markdown is rendered (code highlighted, nothing in it runs), and a link in it
// goes to the desktop while the window stays on its page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { openInFirstPane } from './panes.mjs';
import { screenshot } from './window.mjs';
import { root, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');

// Page-side helpers: what a user sees in the first pane, by role and text.
const HELPERS = `(window.__c = {
  view: () => document.querySelector('[data-testid=conversation-view][data-slot="1"]'),
  list: () => __c.view().querySelector('[data-testid=message-list]'),
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  outline: () => [...__c.list().children].map((el) => el.dataset.testid ?? el.className.split(' ')[0]),
  last: (sel) => [...__c.list().querySelectorAll(sel)].at(-1),
  // What appeared in the list at any moment: the stand-in's agent can finish a turn
  // between two polls.
  seen: new Set(),
  record: () => {
    __c.seen.clear();
    const note = () => {
      if (__c.list().querySelector('[data-testid=thinking]')) __c.seen.add('dots');
      if (__c.list().querySelector('.live-steps .step')) __c.seen.add('live steps');
      if (__c.list().querySelector('.live-steps [data-testid=subagent]')) __c.seen.add('sub-agent');
    };
    __c.observer?.disconnect();
    __c.observer = new MutationObserver(note);
    __c.observer.observe(__c.list(), { childList: true, subtree: true });
    return true;
  },
}, true)`;

describe('a conversation in a pane against the platform stand-in', () => {
  let platform;
  let w;
  let win;
  const page = (expr) => w.insp.evaluate(expr);

  async function typeAndEnter(text) {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await page(`(__c.box().focus(), true)`);
    execFileSync('xdotool', ['type', '--delay', '10', text]);
    await until('the typed text', () => page(`__c.box().value === ${JSON.stringify(text)}`));
    execFileSync('xdotool', ['key', 'Return']);
  }

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS));
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('a question shows at once, its steps run live, then fold between it and the answer', async () => {
    // The agent quotes the question in its answer, so the question carries the link and
    // the hostile markup the answer is later checked against.
    const question = 'check https://docs.example.com/guide?token=s3cret and <img src=x onerror="window.__pwned=1"> please';
    await page(`(window.__pwned = undefined, __c.record())`);
    const before = await page(`__c.list().querySelectorAll('[data-testid=answer]').length`);
    await typeAndEnter(question);
    await until('the question bubble', () => page(`__c.last('[data-testid=question]')?.textContent === ${JSON.stringify(question)}`));
    await until('the answer', () => page(`__c.list().querySelectorAll('[data-testid=answer]').length > ${before}`), 30000);
    await until('the dots to go', () => page(`!__c.list().querySelector('[data-testid=thinking]')`));
    assert.deepEqual(await page(`[...__c.seen].sort()`), ['dots', 'live steps', 'sub-agent']);

    const tail = await page(`__c.outline().slice(-3)`);
    assert.deepEqual(tail, ['mine', 'activity', 'answer']);
    const fold = await page(`__c.last('details[data-testid=activity] summary').textContent.replace(/\\s+/g, ' ').trim()`);
    assert.match(fold, /^▸ \d+ steps · \d+(ms|\.\ds) · ↑\d+ ↓\d+$/);
    assert.equal(await page('typeof window.__pwned'), 'undefined');
    assert.equal(await page(`__c.last('[data-testid=answer]').querySelector('img')?.hasAttribute('onerror') ?? false`), false);
  });

  test('the answer is rendered: highlighted code with Copy, a table', async () => {
    const answer = `__c.last('[data-testid=answer]')`;
    assert.equal(await page(`${answer}.querySelector('pre code.language-bash').textContent`), 'make test\nctest --output-on-failure');
    assert.equal(await page(`!!${answer}.querySelector('pre code [class^="hljs-"]')`), true, 'no highlighted token');
    assert.equal(await page(`${answer}.querySelector('.code-wrap button.copy').textContent`), 'Copy');
    assert.equal(await page(`${answer}.querySelectorAll('table td').length`), 4);
    // Open the folded steps for the screenshot.
    await page(`(__c.last('details[data-testid=activity]').open = true, true)`);
    await until('the opened steps', () => page(`!!__c.last('details[data-testid=activity] .step')`));
    await page(`(__c.list().scrollTop = __c.list().scrollHeight, true)`);
    await screenshot(join(artifacts, 'conversation.png'));
  });

  test('a link in an answer goes to the desktop and the window stays on its page', async () => {
    const link = `__c.last('[data-testid=answer] a[href^="https://docs.example.com"]')`;
    assert.equal(await page(`${link}.getAttribute('rel')`), 'noopener noreferrer');
    await page(`(${link}.scrollIntoView({ block: 'center' }), true)`);
    const [x, y] = await page(`(() => { const r = ${link}.getBoundingClientRect(); return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)]; })()`);
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
    await until('the hand-over to the desktop', async () => w.log().includes('velk-zuzo: link handed to the desktop: https://docs.example.com'));
    assert.equal(await page('location.href'), 'app://velk-zuzo/index.html');
    assert.doesNotMatch(w.log(), /s3cret/);
  });

  test('a long turn shows its steps live under the question until it is stopped', async () => {
    await typeAndEnter('a long one, please');
    await until('several live steps', () => page(`__c.list().querySelectorAll('.live-steps .step').length >= 3`), 20000);
    assert.equal(await page(`!!__c.list().querySelector('[data-testid=thinking]')`), true);
    assert.equal(await page(`__c.view().querySelector('[data-state]').dataset.state`), 'working');
    await screenshot(join(artifacts, 'conversation-live.png'));
    await page(`([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stop')?.click(), true)`);
    await until('the turn to end', () => page(`!__c.list().querySelector('[data-testid=thinking]')`), 20000);
  });
});
