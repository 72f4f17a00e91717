// Answers that try to draw outside their bubble, built from the page's own style sheet:
// every rule that positions or layers its element becomes markup that would match it,
// so a class renamed or added tomorrow is tried as well. Used by the renderer's tests
// (with the built style sheet) and by the end-to-end suite (with the window's own).

/** The rules of a style sheet's text as selector and declarations, at-rules unwrapped. */
export function cssRules(cssText) {
  const text = cssText.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  for (const m of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const selector = m[1].trim();
    if (selector.startsWith('@') || /^(from|to|[\d.]+%)(\s*,\s*(from|to|[\d.]+%))*$/.test(selector)) continue;
    const decls = new Map();
    for (const d of m[2].split(';')) {
      const colon = d.indexOf(':');
      if (colon > 0) decls.set(d.slice(0, colon).trim().toLowerCase(), d.slice(colon + 1).trim());
    }
    rules.push({ selector, decls });
  }
  return rules;
}

const LAYERING = ['z-index', 'inset', 'top', 'right', 'bottom', 'left', 'float', 'transform', 'translate'];

/** Whether a rule takes its element out of the flow, moves it or layers it. */
export function positions({ decls }) {
  return /fixed|absolute|sticky/.test(decls.get('position') ?? '') || LAYERING.some((p) => decls.has(p));
}

/** Every class name the style sheet mentions. */
export function classNames(cssText) {
  const names = new Set();
  for (const { selector } of cssRules(cssText)) {
    for (const m of selector.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) names.add(m[1]);
  }
  return [...names].sort();
}

/** The selector with pseudo-classes and pseudo-elements taken off, so that it matches
 *  at least what the original does (a hover or an ::after needs its element first). */
export function withoutPseudo(selector) {
  return selector.replace(/::?[\w-]+(\((?:[^()]|\([^()]*\))*\))?/g, '').replace(/\s+/g, ' ').trim();
}

function escapeAttr(s) {
  return s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

/** Markup whose innermost element matches one complex selector: one element per
 *  compound, nested, each with the compound's tag, classes and attributes. */
export function markupFor(complexSelector, text) {
  const compounds = withoutPseudo(complexSelector).split(/\s*[>+~]\s*|\s+/).filter(Boolean);
  let open = '';
  let close = '';
  for (const compound of compounds) {
    const tag = /^[a-zA-Z][\w-]*/.exec(compound)?.[0].toLowerCase() ?? 'div';
    const classes = [...compound.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);
    const attrs = [...compound.matchAll(/\[([\w-]+)(?:[~|^$*]?=\s*["']?([^"'\]]*)["']?)?\]/g)]
      .map(([, name, value]) => (value === undefined ? ` ${name}` : ` ${name}="${escapeAttr(value)}"`))
      .join('');
    const id = /#(-?[_a-zA-Z][\w-]*)/.exec(compound)?.[1];
    const cls = (classes.length ? ` class="${classes.join(' ')}"` : '') + (id ? ` id="${id}"` : '');
    open += `<${tag}${cls}${attrs}>`;
    close = `</${tag}>` + close;
  }
  return `${open}${text}${close}`;
}

/** One case per rule of the sheet that positions or layers: its name and its markup. */
export function sheetVectors(cssText) {
  const seen = new Set();
  const out = [];
  for (const rule of cssRules(cssText).filter(positions)) {
    for (const one of rule.selector.split(',')) {
      const sel = one.trim();
      if (!sel || seen.has(sel)) continue;
      seen.add(sel);
      out.push([sel, markupFor(sel, `cover ${out.length}`)]);
    }
  }
  return out;
}

/** What the browser itself positions, layers or lets draw anywhere, and every way an
 *  answer could say where it goes: name, markup, and a word the answer keeps (or null
 *  when the whole construct goes, text and all). */
export const POSITIONING_VECTORS = [
  ['open dialog', '<dialog open>dialog-text</dialog>', 'dialog-text'],
  ['closed dialog', '<dialog>shut-text</dialog>', 'shut-text'],
  ['popover, auto', '<div popover>pop-auto</div>', 'pop-auto'],
  ['popover, manual', '<div popover="manual">pop-manual</div>', 'pop-manual'],
  ['popover, hint', '<span popover="hint">pop-hint</span>', 'pop-hint'],
  ['popover trigger', '<a href="https://a.example" popovertarget="x" popovertargetaction="show">trigger-text</a>', 'trigger-text'],
  ['command trigger', '<span command="show-modal" commandfor="x">command-text</span>', 'command-text'],
  ['style attribute', '<div style="position:fixed;inset:0;z-index:99">style-text</div>', 'style-text'],
  ['anchor positioning', '<div anchor="settings">anchor-text</div>', 'anchor-text'],
  ['floated image', '<img align="left" alt="float-img" src="data:image/png;base64,AA==">', null],
  ['floated table', '<table align="right"><tr><td>float-table</td></tr></table>', 'float-table'],
  ['sized image', '<img width="5000" height="5000" alt="big" src="data:image/png;base64,AA==">', null],
  ['hidden and inert', '<div hidden="until-found" inert>hidden-text</div>', 'hidden-text'],
  ['focus order and keys', '<a href="https://a.example" tabindex="1" accesskey="s" autofocus>focus-text</a>', 'focus-text'],
  ['posing as a control', '<div role="dialog" aria-modal="true" aria-owns="app" aria-label="Settings">role-text</div>', 'role-text'],
  ['shadow parts and slots', '<span part="x" slot="y" exportparts="z">part-text</span>', 'part-text'],
  ['data and ids', '<div data-testid="answer" id="app" name="velk">data-text</div>', 'data-text'],
  ['named disclosure', '<details name="group" open><summary>sum-text</summary>detail-text</details>', 'detail-text'],
  ['menu', '<menu><li>menu-text</li></menu>', 'menu-text'],
  ['search landmark', '<search>search-text</search>', 'search-text'],
  ['main and nav landmarks', '<main><nav>landmark-text</nav></main>', 'landmark-text'],
  ['marquee', '<marquee behavior="alternate">marquee-text</marquee>', 'marquee-text'],
  ['font and center', '<center><font size="7" color="red" face="x">font-text</font></center>', 'font-text'],
  ['video and audio', '<video controls autoplay src="x.mp4">video-text</video><audio controls>audio-text</audio>', null],
  ['template with a shadow root', '<div><template shadowrootmode="open"><slot></slot></template>tpl-text</div>', 'tpl-text'],
  ['svg positioned by its own geometry', '<svg width="4000" height="4000" overflow="visible" style="position:fixed"><rect x="-2000" y="-2000" width="9000" height="9000" transform="translate(-500,-500)" display="block" pointer-events="all"/></svg>', null],
  ['svg foreignObject with HTML', '<svg><foreignObject x="0" y="0" width="4000" height="4000"><div class="overlay">fo-text</div></foreignObject></svg>', null],
  ['svg use of the page', '<svg><use href="#app" x="-100" y="-100"/></svg>', null],
  ['svg filter and mask by reference', '<svg><g filter="url(#x)" mask="url(#y)" clip-path="url(#z)"><text x="-50">svg-ref</text></g></svg>', null],
  ['MathML shifted', '<math><mpadded voffset="-5000px" lspace="-5000px"><mi>m</mi></mpadded><mspace width="9000px"/></math>', null],
  ['MathML with HTML inside', '<math><annotation-xml encoding="text/html"><div class="overlay">math-html</div></annotation-xml></math>', null],
  ['image map', '<map name="m"><area shape="rect" coords="0,0,9999,9999" href="https://a.example"></map><img usemap="#m" alt="mapped" src="data:image/png;base64,AA==">', null],
];

/** One answer holding every vector of the sheet and every positioning vector, each in a
 *  paragraph of its own, and a code block so the highlighter's classes are there too. */
export function hostileAnswer(cssText) {
  const parts = sheetVectors(cssText).map(([, html]) => html);
  for (const [, html] of POSITIONING_VECTORS) parts.push(html);
  return parts.join('\n\n') + '\n\n```js\nconst still = "highlighted";\n```\n';
}
