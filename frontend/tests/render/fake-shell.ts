import type { Page } from 'playwright-core';

// What the window shell puts into the page, faked at the bridge: every call is held until the
// test settles it, so each state in between can be looked at.

interface HeldCall {
  args: unknown[];
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface FakeShell {
  calls: Record<string, HeldCall[]>;
  subscriptions: string[];
  listeners: Record<string, ((...items: unknown[]) => void)[]>;
}

type WithFake = Window & { fakeShell: FakeShell };

/** Runs in the page before its own script; must not reach outside its own body. */
function installFakeShell(): void {
  const fake: FakeShell = { calls: {}, subscriptions: [], listeners: {} };
  const held =
    (name: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => {
        (fake.calls[name] ??= []).push({ args, resolve, reject });
      });
  const names = ['GetConfig', 'ToggleServer', 'HideToTray', 'ShowMe', 'LogInfo', 'LogError'];
  const app = Object.fromEntries(names.map((name) => [name, held(name)]));
  Object.assign(window, {
    fakeShell: fake,
    varnelo: { main: { App: app } },
    varneloRuntime: {
      on(name: string, listener: (...items: unknown[]) => void) {
        fake.subscriptions.push(name);
        (fake.listeners[name] ??= []).push(listener);
      },
    },
  });
}

export async function addFakeShell(page: Page): Promise<void> {
  await page.addInitScript(installFakeShell);
}

export function callArgs(page: Page, name: string): Promise<unknown[][]> {
  return page.evaluate(
    (n) => ((window as unknown as WithFake).fakeShell.calls[n] ?? []).map((call) => call.args),
    name,
  );
}

export function subscriptions(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as WithFake).fakeShell.subscriptions);
}

/** Settles the `index`th call of `name` and lets the page handle the outcome. */
export async function settle(
  page: Page,
  name: string,
  index: number,
  outcome: { value: unknown } | { reason: unknown },
): Promise<void> {
  await page.evaluate(
    async ({ n, i, o }) => {
      const call = (window as unknown as WithFake).fakeShell.calls[n][i];
      if ('value' in o) call.resolve(o.value);
      else call.reject(o.reason);
      // The page's continuation runs in a later microtask; a macrotask later it has run.
      await new Promise((done) => setTimeout(done, 0));
    },
    { n: name, i: index, o: outcome },
  );
}

export async function emit(page: Page, name: string, ...items: unknown[]): Promise<void> {
  await page.evaluate(
    ({ n, it }) => {
      for (const listener of (window as unknown as WithFake).fakeShell.listeners[n] ?? []) listener(...it);
    },
    { n: name, it: items },
  );
}

/** Delivers one event per value, in order, as the shell does for a burst of log lines. */
export async function emitEach(page: Page, name: string, values: unknown[]): Promise<void> {
  await page.evaluate(
    ({ n, vs }) => {
      for (const value of vs)
        for (const listener of (window as unknown as WithFake).fakeShell.listeners[n] ?? []) listener(value);
    },
    { n: name, vs: values },
  );
}
