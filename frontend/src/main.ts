import './style.css';
import { shellBridge } from './bridge';
import { mountPanel } from './panel';

const root = document.getElementById('app');
if (root) mountPanel(root, shellBridge);
