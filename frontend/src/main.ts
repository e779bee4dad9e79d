import './style.css';
import { shellBridge } from './bridge';
import { httpBridge } from './http-bridge';
import { mountPanel } from './panel';

// The window shell puts its bridge into the page before this script runs; without it, a browser
// shows the page and the program that served it answers over HTTP.
const bridge = 'varnelo' in window ? shellBridge : httpBridge();
const root = document.getElementById('app');
if (root) mountPanel(root, bridge);
