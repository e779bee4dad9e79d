// The test's hand inside one browser context (extension background, extension
// page, content script or web page): asks the test's control server for the
// next command addressed to this context, runs it, posts the result back, and
// asks again. Commands are named operations with JSON arguments.
'use strict';

async function runTestCommands(control, agent, ops, beforeAsking = async () => {}) {
  const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
  for (;;) {
    let command;
    try {
      await beforeAsking();
      const reply = await fetch(`${control}/next?agent=${encodeURIComponent(agent)}`, {cache: 'no-store'});
      command = await reply.json();
    } catch {
      await pause(200);  // the control server is not up yet, or already gone
      continue;
    }
    if (!command.id) continue;  // nothing for this context yet
    let result;
    try {
      result = await ops[command.op](command.args);
    } catch (error) {
      result = {thrown: String(error)};
    }
    await fetch(`${control}/done?id=${command.id}`, {method: 'POST', body: JSON.stringify(result ?? null)})
      .catch(() => {});
  }
}

// One fetch with this context's own fetch, and all of the answer the context can read.
async function fetchAndRead({url, init}) {
  try {
    const reply = await fetch(url, init);
    return {type: reply.type, status: reply.status, body: await reply.text()};
  } catch (error) {
    return {error: String(error)};
  }
}
