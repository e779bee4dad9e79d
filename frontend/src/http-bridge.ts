// The page's door to the application when a browser shows it (Windows): the program serves the
// page and answers calls on its own origin, and pushes the events down one Server-Sent Events
// stream. Same contract as the window shell's bridge: each call resolves with the decoded JSON
// result or rejects with a plain string; events reach the listeners registered for their name,
// in the order the application emitted them, and are dropped when none listens.

import type { Bridge, EventListeners, ServerConfig } from './bridge';

interface CallAnswer {
  id: number;
  result?: unknown;
  error?: string;
}

interface StreamedEvent {
  name: string;
  items: unknown[];
}

type Listener = (...items: never[]) => void;

export interface HttpBridgeParts {
  fetch: typeof fetch;
  openStream: (url: string) => Pick<EventSource, 'onmessage'>;
}

const browserParts = (): HttpBridgeParts => ({
  fetch: (input, init) => fetch(input, init),
  openStream: (url) => new EventSource(url),
});

export function httpBridge(parts: HttpBridgeParts = browserParts()): Bridge {
  let nextId = 1;
  const listeners = new Map<string, Listener[]>();
  let stream: Pick<EventSource, 'onmessage'> | null = null;

  async function call<T>(name: string, args: unknown[]): Promise<T> {
    const id = nextId++;
    let answer: CallAnswer;
    try {
      const response = await parts.fetch('/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ id, name: `main.App.${name}`, args }),
        cache: 'no-store',
      });
      if (!response.ok) throw `${response.status} ${response.statusText}`.trim();
      answer = (await response.json()) as CallAnswer;
    } catch (failure) {
      throw typeof failure === 'string' ? failure : String(failure);
    }
    if (answer.error !== undefined) throw answer.error;
    return answer.result as T;
  }

  function subscribe(name: string, listener: Listener): void {
    const named = listeners.get(name) ?? [];
    named.push(listener);
    listeners.set(name, named);
    if (stream) return;
    stream = parts.openStream('/events');
    stream.onmessage = (message: MessageEvent<string>) => {
      const event = JSON.parse(message.data) as StreamedEvent;
      for (const each of listeners.get(event.name) ?? []) each(...(event.items as never[]));
    };
  }

  return {
    getConfig: () => call<ServerConfig>('GetConfig', []),
    toggleServer: (run, port) => call<string>('ToggleServer', [run, port]),
    hideToTray: () => call<unknown>('HideToTray', []),
    on: <K extends keyof EventListeners>(name: K, listener: EventListeners[K]) =>
      subscribe(name, listener as Listener),
  };
}
