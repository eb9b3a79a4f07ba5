import './styles/index.css';
import { startApp } from './shell/start';

const root = document.getElementById('app');
if (root) void startApp(root);
