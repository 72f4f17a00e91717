import { mount } from 'svelte';
import { installErrorReporter } from './lib/errorReporter';
import App from './App.svelte';
import './app.css';

installErrorReporter();
const target = document.getElementById('app')!;
target.replaceChildren();
mount(App, { target });
