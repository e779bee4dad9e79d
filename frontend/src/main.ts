import './style.css';
import { httpBridge } from './http-bridge';
import { mountPanel } from './panel';
import { forwardDragPresses } from './window-drag';

forwardDragPresses();
const root = document.getElementById('app');
if (root) mountPanel(root, httpBridge());
