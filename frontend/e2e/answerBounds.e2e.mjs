// An answer that tries to take over the window, in the real window: the agent's answer
// wears every class of the page's style sheet that positions or layers an element, and
// every element and attribute the browser itself lifts or positions. It arrives the way
// answers do, as an event on the bus. Afterwards real clicks still reach the message box,
// "Settings" and "☰ List", no point of the window outside the bubble belongs to the
// answer, and the header and input bar look exactly as they did before it came.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { hostileAnswer, sheetVectors } from './hostileAnswers.mjs';
import { openInFirstPane } from './panes.mjs';
import { root, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const CONV = 'conv-welcome';
const MARK = `hostile-${Date.now()}`;

// The bus client and the wire forms are the stand-in's own: this suite plays the agent.
const simRequire = createRequire(join(root, 'tools', 'brain-sim', 'package.json'));
const load = (spec) => import(pathToFileURL(spec.startsWith('.') ? join(root, 'tools', 'brain-sim', spec) : simRequire.resolve(spec)).href);

const HELPERS = `(window.__b = {
  list: () => document.querySelector('[data-testid=conversation-view][data-slot="1"] [data-testid=message-list]'),
  answer: () => [...__b.list().querySelectorAll('[data-testid=answer]')].find((a) => a.textContent.includes(${JSON.stringify(MARK)})),
  box: () => document.querySelector('textarea[aria-label="Message"]'),
  button: (text) => [...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === text),
  drawerOpen: () => document.querySelector('aside.drawer').classList.contains('open'),
  settings: () => document.querySelector('[role=dialog][aria-label="User settings"]'),
  sheet: () => [...document.styleSheets].flatMap((s) => [...s.cssRules].map((r) => r.cssText)).join('\\n'),
  box4: (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); },
  centre: (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; },
  // Whether a click at the control's centre lands on the control.
  reaches: (el) => { const top = document.elementFromPoint(...__b.centre(el)); return !!top && el.contains(top); },
  // Points where the answer would take a click although they lie outside its bubble
  // or outside the list that shows it.
  strays: () => {
    const bubble = __b.answer();
    const [bl, bt, br, bb] = __b.box4(bubble);
    const [ll, lt, lr, lb] = __b.box4(__b.list());
    const found = [];
    for (let y = 0; y < innerHeight; y += 6) {
      for (let x = 0; x < innerWidth; x += 6) {
        const el = document.elementFromPoint(x, y);
        if (!el || !bubble.contains(el)) continue;
        const inside = x >= Math.max(bl, ll) && x <= Math.min(br, lr) && y >= Math.max(bt, lt) && y <= Math.min(bb, lb);
        if (!inside) found.push(x + ',' + y + ' ' + el.localName + '.' + el.className);
      }
    }
    return found.slice(0, 20);
  },
}, true)`;

/** Whether two screenshots agree on a region (x, y, width, height in window pixels). */
function sameRegion(a, b, [x, y, w, h]) {
  const crop = `${w}x${h}+${x}+${y}`;
  try {
    execFileSync('compare', ['-metric', 'AE', `${a}[${crop}]`, `${b}[${crop}]`, 'null:'], { stdio: 'pipe' });
    return true;
  } catch (err) {
    return `${err.stderr?.toString().trim()} pixels differ in ${crop}`;
  }
}

describe('an answer that tries to cover the window', () => {
  let platform;
  let w;
  let win;
  let nc;
  const page = (expr) => w.insp.evaluate(expr);
  const shotOf = (name) => join(artifacts, `answer-bounds-${name}.png`);
  const windowShot = (name) => execFileSync('import', ['-window', win, shotOf(name)]);
  /** No point outside the bubble is the answer's, and the controls take their clicks. */
  const staysInBubble = async () => {
    assert.deepEqual(await page('__b.strays()'), []);
    for (const control of ['__b.box()', `__b.button('Settings')`, `__b.button('☰ List')`]) {
      assert.equal(await page(`__b.reaches(${control})`), true, `${control} is under the pointer at its centre`);
    }
  };
  const click = async (expr) => {
    const [x, y] = await page(`__b.centre(${expr})`);
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
  };
  let regions;
  let sheet;
  let publishRaw; // an attention envelope's text, as the agent would send it
  let newId;

  before(async () => {
    ({ platform, w, win } = await openInFirstPane(HELPERS, CONV));
    const { connect } = await load('@nats-io/transport-node');
    const { jetstream } = await load('@nats-io/jetstream');
    const { eventEnvelope } = await load('./src/wire.js');
    const { ulid } = await load('./src/ids.js');
    const session = JSON.parse(readFileSync(join(platform.configDir, 'config.json'), 'utf8'));
    nc = await connect({ servers: session.nats_url });
    const user = (await w.insp.call('GetSession')).value.user_id;

    await until('the stand-in\'s history', () => page(`__b.list().querySelectorAll('[data-testid=answer]').length > 0`));
    // Header, pane header and input bar as they look before the answer.
    regions = await page(`(() => {
      const strip = (el) => { const [l, t, r, b] = __b.box4(el); return [l, t, r - l, b - t]; };
      return { header: strip(document.querySelector('header')),
               pane: strip(document.querySelector('[data-testid=conversation-view][data-slot="1"] > header')),
               input: strip(document.querySelector('.input-bar')) };
    })()`);
    windowShot('before');

    sheet = await page('__b.sheet()');
    assert.ok(sheetVectors(sheet).length > 5, 'the window\'s style sheet has positioning rules');
    const answer = `${MARK}\n\n${hostileAnswer(sheet)}\n\n${MARK} end`;
    const envelope = eventEnvelope({
      eventId: ulid(), eventType: 'attention.done', conversationId: CONV,
      payload: { turn_id: ulid(), answer, voice: false, origin_id: '' },
    });
    publishRaw = (text) => jetstream(nc).publish(`velk.conv.${user}.${CONV}.attention`, text);
    newId = ulid;
    await publishRaw(JSON.stringify(envelope));
    await until('the hostile answer, rendered', () => page(`!!__b.answer()?.querySelector('.code-wrap .hljs-string')`), 30000);
    await page(`(__b.list().scrollTop = __b.list().scrollHeight, true)`);
  });
  after(async () => {
    await nc?.close();
    await w?.stop();
    await platform?.stop();
  });

  test('the answer is shown, its text in the flow and no class but the highlighter\'s', async () => {
    assert.equal(await page(`__b.answer().textContent.includes('cover 0') && __b.answer().textContent.includes(${JSON.stringify(MARK + ' end')})`), true);
    assert.deepEqual(await page(`[...__b.answer().querySelectorAll('.prose [class]')].map((e) => e.getAttribute('class'))
      .filter((c) => !/^(code-wrap|code-block|copy|hljs( language-[\\w+#.-]+)?|hljs-[\\w-]+( [a-z]+_+)*)$/.test(c))`), []);
    assert.deepEqual(await page(`[...__b.answer().querySelectorAll('dialog, [popover], svg, math')].map((e) => e.localName)`), []);
  });

  test('nothing of the answer takes a point of the window outside its bubble', async () => {
    await staysInBubble();
  });

  test('the header, the pane\'s header and the input bar look as they did before', async () => {
    windowShot('after');
    for (const [name, region] of Object.entries(regions)) {
      assert.equal(sameRegion(shotOf('before'), shotOf('after'), region), true, name);
    }
  });

  test('real clicks reach the message box, "Settings" and "☰ List"', async () => {
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await click('__b.box()');
    await until('the message box to take the focus', () => page('document.activeElement === __b.box()'));

    await click(`__b.button('Settings')`);
    await until('the settings panel', () => page('!!__b.settings()'));
    await click(`__b.settings().querySelector('button[aria-label="Close settings"]')`);
    await until('the settings panel to close', () => page('!__b.settings()'));

    await click(`__b.button('☰ List')`);
    await until('the conversation list', () => page('__b.drawerOpen()'));
    await click(`document.querySelector('button[aria-label="Close conversation list"]')`);
    await until('the conversation list to close', () => page('!__b.drawerOpen()'));
  });

  test('markup that got past the sanitiser would still draw only inside the bubble', async () => {
    // The answer's root contains what it holds, so even the page's own overlay classes,
    // put straight into it, cover no more than the bubble.
    const raw = sheetVectors(sheet).map(([, html]) => html).join('');
    await page(`(__b.answer().querySelector('.prose').insertAdjacentHTML('beforeend', ${JSON.stringify(raw)}), true)`);
    assert.equal(await page(`!!__b.answer().querySelector('.prose .overlay')`), true);
    await staysInBubble();
    windowShot('contained');
  });

  test('a "__proto__" member of an event is a member on the page, not the prototype', async () => {
    await page(`(window.__seen = [], window.velk.events.on('velk:attention', (e) => __seen.push(e)), true)`);
    const id = newId();
    // Written by hand: JSON.stringify cannot write such a member.
    await publishRaw(`{"event_id":"${id}","event_type":"attention.progress","conversation_id":"${CONV}",` +
      `"__proto__":{"polluted":1},"payload":{"turn_id":"${newId()}","__proto__":{"answer":"injected"}}}`);
    const seen = await until('the event on the page', () => page(`(() => {
      const e = __seen.find((x) => x.event_id === ${JSON.stringify(id)});
      return e && { ownProto: Object.hasOwn(e, '__proto__') && Object.hasOwn(e.payload, '__proto__'),
                    plain: Object.getPrototypeOf(e) === Object.prototype && Object.getPrototypeOf(e.payload) === Object.prototype,
                    inherited: [e.polluted, e.payload.answer] };
    })()`));
    assert.deepEqual(seen, { ownProto: true, plain: true, inherited: [null, null] });
  });
});
