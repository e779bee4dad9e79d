// Chromium's background service worker: the same scripts Firefox lists in the manifest.
importScripts('config.js', 'agent.js', 'background.js');
