import { describe, expect, it } from 'vitest';
import { UnansweredCall } from '../../src/bridge';
import { httpBridge } from '../../src/http-bridge';

// The program's side is faked at the two browser functions the bridge uses.
function fakeProgram(answer: (body: { id: number; name: string; args: unknown[] }) => Response) {
  const sent: { url: string; init: RequestInit }[] = [];
  const streams: { url: string; push: (data: unknown) => void }[] = [];
  const bridge = httpBridge({
    fetch: async (input, init) => {
      sent.push({ url: String(input), init: init ?? {} });
      return answer(JSON.parse(String(init?.body)));
    },
    openStream: (url) => {
      const stream: Pick<EventSource, 'onmessage'> = { onmessage: null };
      streams.push({
        url,
        push: (data) => stream.onmessage?.call(stream as EventSource, new MessageEvent('message', { data: JSON.stringify(data) })),
      });
      return stream;
    },
  });
  return { bridge, sent, streams };
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

describe('calls over HTTP', () => {
  it('posts each operation under its qualified name with its arguments and resolves with the result', async () => {
    const { bridge, sent } = fakeProgram(({ id, name }) =>
      json({ id, result: name === 'main.App.ToggleServer' ? 'Started' : null }),
    );
    await expect(bridge.toggleServer(true, '9000')).resolves.toBe('Started');
    await expect(bridge.hideToTray()).resolves.toBeNull();
    await expect(bridge.setPort('9001')).resolves.toBeNull();
    await expect(bridge.clear()).resolves.toBeNull();
    expect(sent.map(({ url, init }) => [url, init.method, JSON.parse(String(init.body))])).toEqual([
      ['/call', 'POST', { id: 1, name: 'main.App.ToggleServer', args: [true, '9000'] }],
      ['/call', 'POST', { id: 2, name: 'main.App.HideToTray', args: [] }],
      ['/call', 'POST', { id: 3, name: 'panel.SetPort', args: ['9001'] }],
      ['/call', 'POST', { id: 4, name: 'panel.Clear', args: [] }],
    ]);
  });

  it('rejects with the plain error text when the program refuses the call', async () => {
    const { bridge } = fakeProgram(({ id }) => json({ id, error: 'error parsing arguments: x' }));
    await expect(bridge.toggleServer(true, 'x')).rejects.toBe('error parsing arguments: x');
  });

  it.each([
    ['the door refuses', () => new Response('403 Forbidden', { status: 403, statusText: 'Forbidden' }), '403 Forbidden'],
    [
      'the program is gone',
      () => {
        throw new TypeError('Failed to fetch');
      },
      'TypeError: Failed to fetch',
    ],
    ['the reply is not JSON', () => new Response('<html>'), expect.stringMatching(/^SyntaxError: /)],
    ['the reply is JSON but no answer', () => json(null), 'the reply is not an answer'],
  ])('rejects with an unanswered call when %s', async (_, answer, message) => {
    const { bridge } = fakeProgram(answer);
    const failure: unknown = await bridge.toggleServer(true, '8899').catch((reason: unknown) => reason);
    expect(failure).toBeInstanceOf(UnansweredCall);
    expect(failure).toMatchObject({ message });
  });
});

describe('events over one stream', () => {
  it('opens the stream at the first subscription and hands each event\'s items to its listeners in order', () => {
    const { bridge, streams } = fakeProgram(() => json({}));
    expect(streams).toHaveLength(0);
    const seen: unknown[][] = [];
    bridge.on('state', (state) => seen.push(['state', state]));
    bridge.on('log', (text, at) => seen.push(['log', text, at]));
    bridge.on('status_change', (running) => seen.push(['status_change', running]));
    bridge.on('command', (line) => seen.push(['command', line]));
    expect(streams.map((stream) => stream.url)).toEqual(['/events']);

    const state = { port: '8899', is_running: false, lines: [{ text: 'App ready', at: 1 }, { text: 'Command: Stopped' }] };
    streams[0].push({ name: 'state', items: [state] });
    streams[0].push({ name: 'log', items: ['one <b>&', 1734512345678] });
    streams[0].push({ name: 'unheard', items: [1] });
    streams[0].push({ name: 'status_change', items: [true] });
    streams[0].push({ name: 'command', items: ['Command: Started'] });
    expect(seen).toEqual([
      ['state', state],
      ['log', 'one <b>&', 1734512345678],
      ['status_change', true],
      ['command', 'Command: Started'],
    ]);
  });
});
