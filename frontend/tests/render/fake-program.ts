import type { IncomingMessage, ServerResponse } from 'node:http';
import type { PanelState } from '../../src/bridge';

// The program's side of the page's protocol, served next to the built page: its state opens every
// event stream, the test pushes the later events, and the App operations wait until the test
// answers them, so each state in between can be looked at.

export type Outcome = { result: unknown } | { error: string } | { status: number; statusText: string };

interface HeldCall {
  id: number;
  args: unknown[];
  reply: ServerResponse;
}

// The panel's own messages are answered at once, so a test that types a lot never holds more
// connections than the browser opens to one origin.
const ANSWERED_AT_ONCE = new Set(['panel.SetPort', 'panel.Clear']);

function eventMessage(name: string, items: unknown[]): string {
  return `data: ${JSON.stringify({ name, items })}\n\n`;
}

export const INITIAL_STATE: PanelState = { port: '8899', is_running: false, lines: [] };

export class FakeProgram {
  /** Opens every stream; null leaves the streams without one. */
  private state: PanelState | null = INITIAL_STATE;
  private readonly calls = new Map<string, HeldCall[]>();
  private readonly streams = new Set<ServerResponse>();

  readonly routes = {
    '/call': (request: IncomingMessage, reply: ServerResponse) => void this.receiveCall(request, reply),
    '/events': (_request: IncomingMessage, reply: ServerResponse) => this.openStream(reply),
  };

  /** Forgets the calls and ends the streams of an earlier page; later streams open with `state`. */
  reset(state: PanelState | null): void {
    this.state = state;
    this.calls.clear();
    this.dropStreams();
  }

  /** What the next streams, reconnected ones included, open with. */
  setState(state: PanelState): void {
    this.state = state;
  }

  get openStreams(): number {
    return this.streams.size;
  }

  /** The arguments of each call of `name`, in the order they came. */
  args(name: string): unknown[][] {
    return (this.calls.get(name) ?? []).map((call) => call.args);
  }

  answer(name: string, index: number, outcome: Outcome): void {
    const { id, reply } = this.calls.get(name)![index];
    if ('status' in outcome) {
      reply.writeHead(outcome.status, outcome.statusText).end();
    } else {
      reply.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ id, ...outcome }));
    }
  }

  emit(name: string, ...items: unknown[]): void {
    for (const stream of this.streams) stream.write(eventMessage(name, items));
  }

  /** Ends every open stream; the browser opens it again after the short retry time. */
  dropStreams(): void {
    for (const stream of this.streams) stream.end();
    this.streams.clear();
  }

  private async receiveCall(request: IncomingMessage, reply: ServerResponse): Promise<void> {
    let body = '';
    for await (const chunk of request) body += chunk;
    const { id, name, args } = JSON.parse(body) as { id: number; name: string; args: unknown[] };
    const named = this.calls.get(name) ?? [];
    named.push({ id, args, reply });
    this.calls.set(name, named);
    if (ANSWERED_AT_ONCE.has(name)) this.answer(name, named.length - 1, { result: null });
  }

  private openStream(reply: ServerResponse): void {
    reply.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
    reply.write('retry: 100\n\n');
    if (this.state) reply.write(eventMessage('state', [this.state]));
    this.streams.add(reply);
    reply.on('close', () => this.streams.delete(reply));
  }
}
