import './history.css';
import { historyBridge } from '../history-bridge';
import { mountHistory } from './view';

const root = document.getElementById('history');
if (root) mountHistory(root, historyBridge());
