// The extension's background: Chromium's service worker, Firefox's background
// script. config.js names the control server and this extension.
'use strict';

const extensionApi = globalThis.browser ?? globalThis.chrome;

runTestCommands(CONTROL, `${EXTENSION}/background`, {
  fetch: fetchAndRead,
  // A relative address is one of the extension's own pages.
  async openTab({url}) {
    await extensionApi.tabs.create({url: new URL(url, location.href).href});
    return {};
  },
}, async () => {
  // Any extension call counts as activity, so Chromium does not stop the
  // service worker while it waits for the test.
  await extensionApi.runtime.getPlatformInfo();
});
