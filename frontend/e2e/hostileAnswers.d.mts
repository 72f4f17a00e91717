// Types of hostileAnswers.mjs for the page's TypeScript tests.
export interface CssRule {
  selector: string;
  decls: Map<string, string>;
}
export function cssRules(cssText: string): CssRule[];
export function positions(rule: CssRule): boolean;
export function classNames(cssText: string): string[];
export function withoutPseudo(selector: string): string;
export function markupFor(complexSelector: string, text: string): string;
export function sheetVectors(cssText: string): [string, string][];
export const POSITIONING_VECTORS: [string, string, string | null][];
export function hostileAnswer(cssText: string): string;
