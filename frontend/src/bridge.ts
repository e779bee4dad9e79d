// The page's only door to the application: the window shell defines both globals before this
// script runs. Every operation answers a promise that resolves with the decoded JSON result or
// rejects with a plain string.

export interface ServerConfig {
  port: string;
  is_running: boolean;
  db_path: string;
}

export interface EventListeners {
  log: (text: string) => void;
  status_change: (running: boolean) => void;
}

export interface Bridge {
  getConfig(): Promise<ServerConfig>;
  toggleServer(run: boolean, port: string): Promise<string>;
  hideToTray(): Promise<unknown>;
  on<K extends keyof EventListeners>(name: K, listener: EventListeners[K]): void;
}

// The shell's bound App also offers ShowMe, LogInfo and LogError; the page calls none of them.
interface ShellApp {
  GetConfig(): Promise<ServerConfig>;
  ToggleServer(run: boolean, port: string): Promise<string>;
  HideToTray(): Promise<null>;
}

interface ShellRuntime {
  on(name: string, listener: (...items: never[]) => void): void;
}

declare global {
  interface Window {
    varnelo: { main: { App: ShellApp } };
    varneloRuntime: ShellRuntime;
  }
}

// The globals are looked up on each call, so a page opened without the shell fails the call
// (a rejected promise in the caller) instead of failing to load.
export const shellBridge: Bridge = {
  getConfig: () => window.varnelo.main.App.GetConfig(),
  toggleServer: (run, port) => window.varnelo.main.App.ToggleServer(run, port),
  hideToTray: () => window.varnelo.main.App.HideToTray(),
  on: (name, listener) => window.varneloRuntime.on(name, listener),
};
