import { flushSync, mount } from 'svelte';
import { installDropTarget } from './lib/dropTarget';
import { installErrorReporter, report } from './lib/errorReporter';
import { loadMarkdown } from './lib/markdown';
import { installNotifications } from './lib/notifications';
import App from './App.svelte';
import './app.css';

installErrorReporter();
installNotifications();
installDropTarget();
const target = document.getElementById('app')!;
target.replaceChildren();
mount(App, { target });
// Run the shell's mount callbacks now: left to the scheduler, WebKit runs them only after
// the page's load event, about a tenth of a second later, and the start-up waits for them.
flushSync();
// No answer shows before the first paint, so the Markdown renderer, most of the page's
// code, loads just after it: off the start-up path, and in before the first answer.
requestAnimationFrame(() => setTimeout(() => loadMarkdown().catch((err: unknown) => report('error', err))));
