// A page of the extension's own, like its options or download-list page.
'use strict';

runTestCommands(CONTROL, `${EXTENSION}/page`, {fetch: fetchAndRead});
