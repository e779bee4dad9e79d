// The page's only door to the program, which serves the page and answers on the same origin:
// calls are posted to /call, and the events come down one Server-Sent Events stream from /events.
// Events reach the listeners registered for their name, in the order the program sent them, and
// are dropped when none listens. A stream that breaks is reopened by the browser, and the program
// starts every stream with its whole state.

import { UnansweredCall, type Bridge, type EventListeners } from './bridge';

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

  async function answerTo(id: number, name: string, args: unknown[]): Promise<CallAnswer> {
    try {
      const response = await parts.fetch('/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ id, name, args }),
        cache: 'no-store',
      });
      if (!response.ok) throw `${response.status} ${response.statusText}`.trim();
      const answer: unknown = await response.json();
      if (typeof answer !== 'object' || answer === null) throw 'the reply is not an answer';
      return answer as CallAnswer;
    } catch (failure) {
      throw new UnansweredCall(typeof failure === 'string' ? failure : String(failure));
    }
  }

  async function call<T>(name: string, args: unknown[]): Promise<T> {
    const answer = await answerTo(nextId++, name, args);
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
    toggleServer: (run, port) => call('main.App.ToggleServer', [run, port]),
    hideToTray: () => call('main.App.HideToTray', []),
    setPort: (port) => call('panel.SetPort', [port]),
    clear: () => call('panel.Clear', []),
    on: <K extends keyof EventListeners>(name: K, listener: EventListeners[K]) =>
      subscribe(name, listener as Listener),
  };
}
