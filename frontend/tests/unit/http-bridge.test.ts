import { describe, expect, it } from 'vitest';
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
  it('sends the qualified name with the arguments and resolves with the result', async () => {
    const { bridge, sent } = fakeProgram(({ id, name }) =>
      json({ id, result: name === 'main.App.ToggleServer' ? 'Started' : null }),
    );
    await expect(bridge.toggleServer(true, '9000')).resolves.toBe('Started');
    await expect(bridge.hideToTray()).resolves.toBeNull();
    expect(sent.map(({ url, init }) => [url, init.method, JSON.parse(String(init.body))])).toEqual([
      ['/call', 'POST', { id: 1, name: 'main.App.ToggleServer', args: [true, '9000'] }],
      ['/call', 'POST', { id: 2, name: 'main.App.HideToTray', args: [] }],
    ]);
  });

  it.each([
    ['the operation refuses', () => json({ id: 1, error: 'error parsing arguments: x' }), 'error parsing arguments: x'],
    ['the door refuses', () => new Response('403 Forbidden', { status: 403, statusText: 'Forbidden' }), '403 Forbidden'],
    [
      'the program is gone',
      () => {
        throw new TypeError('Failed to fetch');
      },
      'TypeError: Failed to fetch',
    ],
  ])('rejects with a plain string when %s', async (_, answer, text) => {
    const { bridge } = fakeProgram(answer);
    await expect(bridge.getConfig()).rejects.toBe(text);
  });
});

describe('events over one stream', () => {
  it('opens the stream at the first subscription and hands each event to its listeners in order', () => {
    const { bridge, streams } = fakeProgram(() => json({}));
    expect(streams).toHaveLength(0);
    const seen: unknown[][] = [];
    bridge.on('log', (text) => seen.push(['log', text]));
    bridge.on('status_change', (running) => seen.push(['status_change', running]));
    expect(streams.map((stream) => stream.url)).toEqual(['/events']);

    streams[0].push({ name: 'log', items: ['one <b>&'] });
    streams[0].push({ name: 'unheard', items: [1] });
    streams[0].push({ name: 'status_change', items: [false] });
    streams[0].push({ name: 'log', items: ['two'] });
    expect(seen).toEqual([
      ['log', 'one <b>&'],
      ['status_change', false],
      ['log', 'two'],
    ]);
  });
});
