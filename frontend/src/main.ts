import { mount } from 'svelte';
import { installErrorReporter } from './lib/errorReporter';
import { installNotifications } from './lib/notifications';
import App from './App.svelte';
import './app.css';

installErrorReporter();
installNotifications();
const target = document.getElementById('app')!;
target.replaceChildren();
mount(App, { target });
