import '@fontsource-variable/dm-sans/wght.css';
import '@fontsource/rajdhani/latin-500.css';
import '@fontsource/rajdhani/latin-600.css';
import '@fontsource/rajdhani/latin-700.css';
import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { installErrorReports } from './lib/report';

installErrorReports(window);

const target = document.getElementById('app');
if (target) mount(App, { target });
