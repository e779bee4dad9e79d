// Tells the tests that module scripts run and the bridge was there before them.
window.pageScriptRan = typeof window.varnelo === 'object';
