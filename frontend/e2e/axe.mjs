// Accessibility audit of the page as it stands: injects axe-core through the
// inspector and returns the violations that matter ("critical" and "serious").
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The inspector drops a message as large as the whole library without an answer, so
// the source travels in parts and runs once it is complete.
const PART = 200000;

async function injectAxe(insp) {
  if (await insp.evaluate('!!window.axe')) return;
  await insp.evaluate(`(window.__axeSource = '', true)`);
  for (let at = 0; at < axeSource.length; at += PART) {
    await insp.evaluate(`(window.__axeSource += ${JSON.stringify(axeSource.slice(at, at + PART))}, true)`);
  }
  await insp.evaluate(`((0, eval)(window.__axeSource), delete window.__axeSource, true)`);
}

/** Runs axe on the document (or the element matched by `selector`), leaving out the
 *  elements matched by the `exclude` selectors; resolves with a list of
 *  {id, impact, help, nodes} for critical and serious violations. */
export async function seriousViolations(insp, selector = null, { exclude = [] } = {}) {
  await injectAxe(insp);
  const context = JSON.stringify({ ...(selector ? { include: [selector] } : {}), exclude: exclude.map((e) => [e]) });
  return insp.evaluate(`window.axe.run(${context}, { resultTypes: ['violations'] }).then((r) =>
    r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious').map((v) => ({
      id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5),
    })))`);
}
