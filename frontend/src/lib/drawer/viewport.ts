// Which rows of a long list of equal rows are drawn: those in the scrolled view and a
// margin on either side, so the page holds a screenful of rows whatever the list's length.

export interface Span {
  /** The first row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

/** Rows drawn beyond each edge of the view, so a scroll of a few rows shows rows at once. */
export const MARGIN = 6;

/** The rows to draw for a view `height` pixels high scrolled to `top`. */
export function visibleSpan(top: number, height: number, rowHeight: number, count: number, margin = MARGIN): Span {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, top) / rowHeight);
  const last = Math.ceil((Math.max(0, top) + Math.max(0, height)) / rowHeight);
  return { start: Math.max(0, Math.min(first, count) - margin), end: Math.min(count, last + margin) };
}

/** The scroll position that shows row `index` whole, moving as little as possible. */
export function scrollToShow(index: number, top: number, height: number, rowHeight: number): number {
  const rowTop = index * rowHeight;
  if (rowTop < top) return rowTop;
  if (rowTop + rowHeight > top + height) return Math.max(0, rowTop + rowHeight - height);
  return top;
}

/** How many whole rows a page of the view holds (at least one). */
export function rowsPerPage(height: number, rowHeight: number): number {
  return rowHeight > 0 ? Math.max(1, Math.floor(height / rowHeight)) : 1;
}
