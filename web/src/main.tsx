import './styles/first.css';
import { startApp } from './shell/start';

// The start's steps, for the start benchmark: the page's script fetched, parsed and running.
performance.mark('script-run');

const root = document.getElementById('app');
if (root) void startApp(root);
