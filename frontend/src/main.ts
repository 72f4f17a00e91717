import { flushSync, mount } from 'svelte';
import { installAppearance } from './lib/appearance';
import { installDropTarget } from './lib/dropTarget';
import { installErrorReporter } from './lib/errorReporter';
import { installNotifications } from './lib/notifications';
import { installQueue } from './lib/queue/store';
import { installWaitingTitle } from './lib/waiting/store';
import App from './App.svelte';
import './app.css';

installErrorReporter();
installAppearance();
installNotifications();
installWaitingTitle();
installQueue();
installDropTarget();
const target = document.getElementById('app')!;
target.replaceChildren();
mount(App, { target });
// Run the shell's mount callbacks now: left to the scheduler, WebKit runs them only after
// the page's load event, about a tenth of a second later, and the start-up waits for them.
flushSync();
