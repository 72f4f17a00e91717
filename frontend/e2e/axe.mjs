// Accessibility audit of the page as it stands: injects axe-core through the
// inspector and returns the violations that matter ("critical" and "serious").
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** Runs axe on the document (or the element matched by `selector`); resolves with a
 *  list of {id, impact, help, nodes} for critical and serious violations. */
export async function seriousViolations(insp, selector = null) {
  await insp.evaluate(`(function () { if (!window.axe) { ${axeSource}\n } return true; })()`);
  const context = selector ? `document.querySelector(${JSON.stringify(selector)})` : 'document';
  return insp.evaluate(`window.axe.run(${context}, { resultTypes: ['violations'] }).then((r) =>
    r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious').map((v) => ({
      id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5),
    })))`);
}
