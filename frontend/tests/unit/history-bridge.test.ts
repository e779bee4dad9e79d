import { describe, expect, it } from 'vitest';
import { UnansweredHistoryCall, historyBridge } from '../../src/history-bridge';

function fakeProgram(answer: (body: { id: number; name: string; args: unknown[] }) => Response) {
  const sent: { url: string; init: RequestInit }[] = [];
  const streams: { url: string; push: (data: unknown) => void }[] = [];
  const bridge = historyBridge({
    token: 'tok&en',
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

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

describe('history calls', () => {
  it('posts each call to /history/call with the page token and resolves with its result', async () => {
    const { bridge, sent } = fakeProgram(({ id }) => json({ id, result: { ok: id } }));
    const query = { text: 'a', site: null, since: '2025-01-01', until: null };
    await bridge.page(query, { instant: null, id: 3 }, 200);
    await bridge.summary(query);
    await bridge.sites(20);
    await bridge.check([1, 2]);
    await bridge.open(4);
    await bridge.show(4);
    await bridge.remove([4]);
    await expect(bridge.undo('u-1')).resolves.toEqual({ ok: 8 });
    await bridge.countMissing();
    await bridge.removeMissing();
    expect(sent.map(({ url, init }) => [url, init.method, (init.headers as Record<string, string>)['X-Page-Token'], JSON.parse(String(init.body))])).toEqual([
      ['/history/call', 'POST', 'tok&en', { id: 1, name: 'history.Page', args: [query, { instant: null, id: 3 }, 200] }],
      ['/history/call', 'POST', 'tok&en', { id: 2, name: 'history.Summary', args: [query] }],
      ['/history/call', 'POST', 'tok&en', { id: 3, name: 'history.Sites', args: [20] }],
      ['/history/call', 'POST', 'tok&en', { id: 4, name: 'history.Check', args: [[1, 2]] }],
      ['/history/call', 'POST', 'tok&en', { id: 5, name: 'history.Open', args: [4] }],
      ['/history/call', 'POST', 'tok&en', { id: 6, name: 'history.Show', args: [4] }],
      ['/history/call', 'POST', 'tok&en', { id: 7, name: 'history.Remove', args: [[4]] }],
      ['/history/call', 'POST', 'tok&en', { id: 8, name: 'history.Undo', args: ['u-1'] }],
      ['/history/call', 'POST', 'tok&en', { id: 9, name: 'history.CountMissing', args: [] }],
      ['/history/call', 'POST', 'tok&en', { id: 10, name: 'history.RemoveMissing', args: [] }],
    ]);
  });

  it.each([
    ['the program refuses', ({ id }: { id: number }) => json({ id, error: 'No such record' }), 'No such record'],
    ['the token is wrong', () => new Response('', { status: 403, statusText: 'Forbidden' }), new UnansweredHistoryCall('403 Forbidden')],
    ['the reply is no answer', () => json(null), new UnansweredHistoryCall('the reply is not an answer')],
  ])('rejects when %s', async (_, answer, failure) => {
    const { bridge } = fakeProgram(answer);
    await expect(bridge.open(1)).rejects.toEqual(failure);
  });
});

describe('history events and thumbnails', () => {
  it('opens one stream with the token at the first listener and passes on only "changed"', () => {
    const { bridge, streams } = fakeProgram(() => json({}));
    let heard = 0;
    bridge.onChanged(() => heard++);
    bridge.onChanged(() => heard++);
    expect(streams.map((stream) => stream.url)).toEqual(['/history/events?token=tok%26en']);
    streams[0].push({ name: 'changed', items: [] });
    streams[0].push({ name: 'other', items: [] });
    expect(heard).toBe(2);
  });

  it('names a thumbnail by record id and token only', () => {
    expect(fakeProgram(() => json({})).bridge.thumbnailUrl(42)).toBe('/history/thumbnail?id=42&token=tok%26en');
  });
});
