import { readFile } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { deflateSync } from 'node:zlib';
import type { Cursor, HistoryEntry, HistoryQuery, MovedFilesProgress } from '../../src/history-bridge';

// The program's side of the history page: a million records made up from their position (never
// stored), newest first, in days of a few records first and then 2,400 each, the last 30 with a stored
// time that cannot be read. Removals, undos and added records sit on top of the made-up ones.

export const RECORDS = 1_000_000;
const UNREADABLE = 30;
const FIRST_DAYS = [6, 9, 14];
const PER_DAY = 2_400;
const DAY_MS = 86_400_000;

export const SITES = [
  'images.example.org',
  'cdn.pixelhaven.net',
  'photos.lumen.io',
  'art.gallery-north.com',
  'static.wallbase.dev',
  'media.riverstone.net',
  'img.quietshots.com',
  'uploads.tileworks.app',
];
// Uneven shares, so the sites' counts differ.
const SITE_OF = [0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 4, 5, 6, 7];
const WORDS = ['harbour', 'sunset', 'meadow', 'lantern', 'glacier', 'orchard', 'canyon', 'willow', 'aurora', 'pebble', 'summit', 'tide'];
const KINDS = ['study', 'view', 'detail', 'panorama', 'portrait', 'sketch', 'close-up'];
const TYPES = ['jpg', 'png', 'webp', 'jpg', 'gif'];

/** Files gone from disk. */
export const isMissing = (id: number) => id % 37 === 0;
/** Records whose file is saved under other records too: how many others. */
export const copiesOf = (id: number) => (id % 5 === 2 ? 1 + (id % 3) : 0);
/** Records that have no thumbnail. */
export const hasNoThumbnail = (id: number) => id % 17 === 3;

export type Call = { name: string; args: unknown[] };

function compareOrder(a: Cursor, b: Cursor): number {
  if (a.instant !== null && b.instant !== null && a.instant !== b.instant) return b.instant - a.instant;
  if ((a.instant === null) !== (b.instant === null)) return a.instant === null ? 1 : -1;
  return b.id - a.id;
}

function two(value: number): string {
  return String(value).padStart(2, '0');
}

function storedTime(instant: number): string {
  const at = new Date(instant);
  return `${at.getUTCFullYear()}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())} ${two(at.getUTCHours())}:${two(at.getUTCMinutes())}:${two(at.getUTCSeconds())}+00:00`;
}

export function makeEntry(id: number, instant: number | null): HistoryEntry {
  const site = SITES[SITE_OF[id % SITE_OF.length]];
  const filename = `${WORDS[(id * 7) % WORDS.length]}-${KINDS[id % KINDS.length]}-${id}.${TYPES[id % TYPES.length]}`;
  const folder = `/home/ada/Pictures/Varnelo/${site}`;
  return {
    id,
    url: `https://${site}/u/${id}/${filename}`,
    filename,
    filepath: `${folder}/${filename}`,
    folder,
    site,
    created_at: instant === null ? `not a time ${id}` : storedTime(instant),
    instant,
    copies: copiesOf(id),
  };
}

function matches(entry: HistoryEntry, query: HistoryQuery): boolean {
  if (query.text) {
    const text = query.text.toLowerCase();
    if (![entry.url, entry.filename, entry.filepath].some((field) => field.toLowerCase().includes(text))) return false;
  }
  if (query.site && entry.site !== query.site && !entry.site.endsWith(`.${query.site}`)) return false;
  const day = entry.created_at.slice(0, 10);
  if (query.since && !(day >= query.since)) return false;
  if (query.until && !(day <= query.until)) return false;
  return true;
}

/** A PNG of a soft two-colour gradient, its hues from `seed`. */
function gradientPng(seed: number, width = 160, height = 120): Buffer {
  const hue = (seed * 47) % 360;
  const colour = (h: number, s: number, l: number) => {
    const k = (n: number) => (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return [0, 8, 4].map((n) => Math.round(255 * (l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1)))));
  };
  const top = colour(hue, 0.45, 0.78);
  const bottom = colour((hue + 40) % 360, 0.5, 0.42);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; x++) {
      const t = Math.min(1, Math.max(0, y / height * 0.8 + (x / width) * 0.2));
      const hill = y > height * (0.62 + 0.12 * Math.sin((x / width) * Math.PI * 2 + seed)) ? 0.75 : 1;
      for (let c = 0; c < 3; c++) raw[y * (width * 3 + 1) + 1 + x * 3 + c] = Math.round((top[c] * (1 - t) + bottom[c] * t) * hill);
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function crc32(data: Buffer): number {
  let crc = ~0;
  for (const byte of data) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

export const NO_MOVED_FILES_SEARCH: MovedFilesProgress = {
  phase: 'idle',
  folder: '',
  step: '',
  done: 0,
  total: 0,
  lookedFor: 0,
  linked: 0,
  restored: 0,
  stillMissing: 0,
  ambiguous: 0,
  error: '',
};

export class FakeHistory {
  readonly token = `page-${Math.random().toString(36).slice(2)}`;
  /** Every call the page made, in order. */
  readonly calls: Call[] = [];
  /** Requests refused for a wrong or missing token. */
  forbidden = 0;
  /** Answers to history.Page and history.Summary for these search texts wait this many ms. */
  readonly slowTexts = new Map<string, number>();
  /** Error texts for calls by name, answered instead of their result. */
  readonly errors = new Map<string, string>();
  /**
   * The search for moved files: FindMoved and each MovedFilesProgress answer the next of these, the
   * last one for good; StopFindingMoved answers "stopping" and then "stopped".
   */
  movedFiles: MovedFilesProgress[] = [NO_MOVED_FILES_SEARCH];
  private removed = new Set<number>();
  private added: HistoryEntry[] = [];
  private undos = new Map<string, number[]>();
  private streams = new Set<ServerResponse>();
  private summaries = new Map<string, { records: number; sites: number }>();
  private readonly thumbnails = new Map<number, Buffer>();
  /** The newest made-up record's time: a few minutes before the fake started, so "Today" holds some. */
  private readonly now = Date.now();
  private readonly today = Math.floor(this.now / DAY_MS) * DAY_MS;

  constructor(private readonly pagePath: string) {}

  readonly routes = {
    '/history.html': (_request: IncomingMessage, reply: ServerResponse) => void this.servePage(reply),
    '/history/call': (request: IncomingMessage, reply: ServerResponse) => void this.receiveCall(request, reply),
    '/history/events': (request: IncomingMessage, reply: ServerResponse) => this.openStream(request, reply),
    '/history/thumbnail': (request: IncomingMessage, reply: ServerResponse) => this.thumbnail(request, reply),
  };

  /** Back to the million made-up records, none removed, no calls seen. */
  reset(): void {
    this.calls.length = 0;
    this.forbidden = 0;
    this.slowTexts.clear();
    this.errors.clear();
    this.movedFiles = [NO_MOVED_FILES_SEARCH];
    this.removed.clear();
    this.added = [];
    this.undos.clear();
    this.summaries.clear();
    for (const stream of this.streams) stream.end();
    this.streams.clear();
  }

  args(name: string): unknown[][] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }

  /** A record saved now, as the service would add it; the page hears of it by a "changed" event. */
  add(): HistoryEntry {
    const entry = makeEntry(RECORDS + this.added.length + 1, Date.now() + this.added.length);
    this.added.unshift(entry);
    this.summaries.clear();
    return entry;
  }

  emitChanged(): void {
    for (const stream of this.streams) stream.write(`data: ${JSON.stringify({ name: 'changed', items: [] })}\n\n`);
  }

  get openStreams(): number {
    return this.streams.size;
  }

  /** The made-up record at a position, newest first; ids count down from a million. */
  generated(index: number): HistoryEntry {
    const id = RECORDS - index;
    if (id <= UNREADABLE) return makeEntry(id, null);
    let day = 0;
    let first = 0;
    while (day < FIRST_DAYS.length && index >= first + FIRST_DAYS[day]) first += FIRST_DAYS[day++];
    let count: number;
    if (day < FIRST_DAYS.length) {
      count = FIRST_DAYS[day];
    } else {
      const later = Math.floor((index - first) / PER_DAY);
      day += later;
      first += later * PER_DAY;
      count = PER_DAY;
    }
    const within = index - first;
    const start = this.today - day * DAY_MS;
    const end = day === 0 ? this.now - 120_000 : start + DAY_MS - 60_000;
    const span = Math.max(count, end - start - 60_000);
    return makeEntry(id, Math.round(end - (within * span) / count));
  }

  private *all(after: Cursor | null): Generator<HistoryEntry> {
    for (const entry of this.added) if (!after || compareOrder(entry, after) > 0) yield entry;
    const start = after === null || after.id > RECORDS ? 0 : RECORDS - after.id + 1;
    for (let index = start; index < RECORDS; index++) {
      if (this.removed.has(RECORDS - index)) continue;
      yield this.generated(index);
    }
  }

  private find(id: number): HistoryEntry | undefined {
    if (id > RECORDS) return this.added.find((entry) => entry.id === id);
    if (id < 1 || this.removed.has(id)) return undefined;
    return this.generated(RECORDS - id);
  }

  private page([query, after, limit]: [HistoryQuery, Cursor | null, number]) {
    const entries: HistoryEntry[] = [];
    for (const entry of this.all(after)) {
      if (!matches(entry, query)) continue;
      if (entries.length === limit) return { entries, next: { instant: entries.at(-1)!.instant, id: entries.at(-1)!.id } };
      entries.push(entry);
    }
    return { entries, next: null };
  }

  private summary([query]: [HistoryQuery]) {
    const key = JSON.stringify(query);
    let summary = this.summaries.get(key);
    if (!summary) {
      const plain = !query.text && !query.site && !query.since && !query.until;
      let records = 0;
      const sites = new Set<string>();
      if (plain) {
        records = RECORDS - this.removed.size + this.added.length;
        SITES.forEach((site) => sites.add(site));
      } else {
        for (const entry of this.all(null)) {
          if (!matches(entry, query)) continue;
          records++;
          sites.add(entry.site);
        }
      }
      summary = { records, sites: sites.size };
      this.summaries.set(key, summary);
    }
    return summary;
  }

  private sites([limit]: [number]) {
    const counts = new Map<string, number>();
    for (let id = 1; id <= RECORDS; id++) {
      if (this.removed.has(id)) continue;
      const site = SITES[SITE_OF[id % SITE_OF.length]];
      counts.set(site, (counts.get(site) ?? 0) + 1);
    }
    for (const entry of this.added) counts.set(entry.site, (counts.get(entry.site) ?? 0) + 1);
    return [...counts].map(([site, count]) => ({ site, count })).sort((a, b) => b.count - a.count).slice(0, limit);
  }

  private missingIds(): number[] {
    const ids: number[] = [];
    for (let id = 37; id <= RECORDS; id += 37) if (!this.removed.has(id)) ids.push(id);
    return ids;
  }

  private remove(ids: number[]) {
    const gone = ids.filter((id) => this.find(id) !== undefined);
    for (const id of gone) this.removed.add(id);
    this.summaries.clear();
    const undo = `undo-${this.undos.size + 1}`;
    this.undos.set(undo, gone);
    return { removed: gone.length, undo };
  }

  private run(name: string, args: unknown[]): unknown {
    const error = this.errors.get(name);
    if (error !== undefined) throw error;
    switch (name) {
      case 'history.Page':
        return this.page(args as [HistoryQuery, Cursor | null, number]);
      case 'history.Summary':
        return this.summary(args as [HistoryQuery]);
      case 'history.Sites':
        return this.sites(args as [number]);
      case 'history.Check':
        return { missing: (args[0] as number[]).filter((id) => isMissing(id) && this.find(id) !== undefined) };
      case 'history.Open':
        if (!this.find(args[0] as number)) throw 'No such record';
        return 'opened';
      case 'history.Show':
        if (!this.find(args[0] as number)) throw 'No such record';
        return 'shown';
      case 'history.Remove':
        return this.remove(args[0] as number[]);
      case 'history.Undo': {
        const ids = this.undos.get(args[0] as string) ?? [];
        this.undos.delete(args[0] as string);
        for (const id of ids) this.removed.delete(id);
        this.summaries.clear();
        return { restored: ids.length, kept: 0 };
      }
      case 'history.CountMissing':
        return { count: this.missingIds().length };
      case 'history.RemoveMissing': {
        const ids = this.missingIds();
        for (const id of ids) this.removed.add(id);
        this.summaries.clear();
        return { removed: ids.length };
      }
      case 'history.FindMoved':
      case 'history.MovedFilesProgress':
        return this.movedFiles.length > 1 ? this.movedFiles.shift() : this.movedFiles[0];
      case 'history.StopFindingMoved': {
        const { folder } = this.movedFiles[0];
        this.movedFiles = [{ ...NO_MOVED_FILES_SEARCH, phase: 'stopped', folder }];
        return { ...NO_MOVED_FILES_SEARCH, phase: 'stopping', folder };
      }
      default:
        throw `unknown call ${name}`;
    }
  }

  private async servePage(reply: ServerResponse): Promise<void> {
    const page = await readFile(this.pagePath, 'utf8');
    reply.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page.replace('__PAGE_TOKEN__', this.token));
  }

  private refuse(reply: ServerResponse): void {
    this.forbidden++;
    reply.writeHead(403, 'Forbidden').end();
  }

  private async receiveCall(request: IncomingMessage, reply: ServerResponse): Promise<void> {
    let body = '';
    for await (const chunk of request) body += chunk;
    if (request.headers['x-page-token'] !== this.token) return this.refuse(reply);
    const { id, name, args } = JSON.parse(body) as { id: number; name: string; args: unknown[] };
    this.calls.push({ name, args });
    const text = (args[0] as Partial<HistoryQuery> | undefined)?.text;
    const wait = name === 'history.Page' || name === 'history.Summary' ? this.slowTexts.get(text ?? '') : undefined;
    if (wait) await new Promise((resolve) => setTimeout(resolve, wait));
    let answer: object;
    try {
      answer = { id, result: this.run(name, args) };
    } catch (error) {
      answer = { id, error: String(error) };
    }
    reply.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
  }

  private openStream(request: IncomingMessage, reply: ServerResponse): void {
    const url = new URL(request.url ?? '/', 'http://x');
    if (url.searchParams.get('token') !== this.token) return this.refuse(reply);
    reply.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
    reply.write('retry: 100\n\n');
    this.streams.add(reply);
    reply.on('close', () => this.streams.delete(reply));
  }

  private thumbnail(request: IncomingMessage, reply: ServerResponse): void {
    const url = new URL(request.url ?? '/', 'http://x');
    if (url.searchParams.get('token') !== this.token) return this.refuse(reply);
    const id = Number(url.searchParams.get('id'));
    if (!this.find(id) || hasNoThumbnail(id)) {
      reply.writeHead(404).end();
      return;
    }
    const seed = id % 29;
    let png = this.thumbnails.get(seed);
    if (!png) {
      png = gradientPng(seed);
      this.thumbnails.set(seed, png);
    }
    reply.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'max-age=3600' }).end(png);
  }
}
