// The Markdown renderer is a chunk the page loads after start-up; these cases run in a
// page that has not loaded it yet (module state is per test file).
import { describe, expect, it, vi } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/svelte';
import MarkdownAnswer from '../src/components/MarkdownAnswer.svelte';
import { renderMarkdown } from '../src/lib/markdown';

const md = 'Run **this**:\n\n```sh\nmake test\n```';

describe('an answer shown before the renderer has loaded', () => {
  it('shows the plain text at once, then the rendered answer', async () => {
    expect(renderMarkdown(md)).toBeNull();
    const { container } = render(MarkdownAnswer, { text: md });
    expect(container.querySelector('.plain')?.textContent).toBe(md);
    await waitFor(() => expect(container.querySelector('pre code')?.textContent).toBe('make test'));
    expect(container.querySelector('.plain')).toBeNull();
    expect(container.querySelector('strong')?.textContent).toBe('this');
    expect(container.querySelectorAll('button.copy')).toHaveLength(1);
    cleanup();
  });

  it('says why when the renderer cannot load, and renders nothing', async () => {
    vi.resetModules();
    vi.doMock('../src/lib/markdownRender', () => {
      throw new Error('no such resource');
    });
    try {
      const lib = await import('../src/lib/markdown');
      await expect(lib.loadMarkdown()).rejects.toThrow(/^the Markdown renderer did not load: ./);
      expect(lib.renderMarkdown(md)).toBeNull();
    } finally {
      vi.doUnmock('../src/lib/markdownRender');
    }
  });
});
