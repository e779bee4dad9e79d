// The history page's door to the program: calls are posted to /history/call with the page's own token
// in X-Page-Token, and the "changed" events come down /history/events?token=T. The program gives every
// load of the page a fresh token in <meta name="page-token">, so a page of another load, or another
// origin that reached the cookie somehow, gets 403.
//
// It imports nothing the control panel's script runs: each page's script stays one file of its own.

/** What a search asks for; since and until are inclusive local dates, YYYY-MM-DD. */
export interface HistoryQuery {
  text: string;
  site: string | null;
  since: string | null;
  until: string | null;
}

/** A place in the order newest first: the last entry of the previous page. */
export interface Cursor {
  instant: number | null;
  id: number;
}

export interface HistoryEntry {
  id: number;
  url: string;
  filename: string;
  filepath: string;
  folder: string;
  /** The URL's host, "" if none. */
  site: string;
  /** As stored, e.g. "2025-03-08 00:30:00+01:00". */
  created_at: string;
  /** Milliseconds since the epoch; null when the stored time cannot be read. */
  instant: number | null;
  /** How many other records have a file of the same content; 0 when none or not known yet. */
  copies: number;
}

export interface HistoryPage {
  entries: HistoryEntry[];
  next: Cursor | null;
}

export interface HistorySummary {
  records: number;
  sites: number;
}

export interface SiteCount {
  site: string;
  count: number;
}

/** How the search for moved files stands (see history.MovedFilesProgress). */
export interface MovedFilesProgress {
  phase: 'idle' | 'choosing' | 'searching' | 'stopping' | 'done' | 'stopped' | 'failed';
  /** The folder chosen. */
  folder: string;
  /** While searching: "checking files", "files looked at" or "hashing", done of total (0: not known). */
  step: string;
  done: number;
  total: number;
  /**
   * Once done: the records looked for, those linked to their files again (`restored` of them after a
   * check had dropped them), those still missing, and those left alone for several files of their content.
   */
  lookedFor: number;
  linked: number;
  restored: number;
  stillMissing: number;
  ambiguous: number;
  /** Once failed. */
  error: string;
}

export interface HistoryBridge {
  page(query: HistoryQuery, after: Cursor | null, limit: number): Promise<HistoryPage>;
  summary(query: HistoryQuery): Promise<HistorySummary>;
  sites(limit: number): Promise<SiteCount[]>;
  /** At most 200 ids; answers those whose file is gone. */
  check(ids: number[]): Promise<{ missing: number[] }>;
  open(id: number): Promise<string>;
  show(id: number): Promise<string>;
  remove(ids: number[]): Promise<{ removed: number; undo: string }>;
  undo(token: string): Promise<{ restored: number; kept: number }>;
  countMissing(): Promise<{ count: number }>;
  removeMissing(): Promise<{ removed: number }>;
  /** Opens the system's folder dialog in the program, which then looks there for the files of missing records. */
  findMoved(): Promise<MovedFilesProgress>;
  movedFilesProgress(): Promise<MovedFilesProgress>;
  stopFindingMoved(): Promise<MovedFilesProgress>;
  /** Called whenever records were added, changed or removed by anyone. */
  onChanged(listener: () => void): void;
  /** Where the thumbnail of a record is fetched from (404 when there is none). */
  thumbnailUrl(id: number): string;
}

/** A call the program never answered: unreachable, a failed HTTP status, or a reply that is no answer. */
export class UnansweredHistoryCall {
  constructor(readonly message: string) {}
}

export interface HistoryBridgeParts {
  token: string;
  fetch: typeof fetch;
  openStream: (url: string) => Pick<EventSource, 'onmessage'>;
}

/** The token the program wrote into this load of the page. */
export function pageToken(): string {
  return document.querySelector<HTMLMetaElement>('meta[name="page-token"]')?.content ?? '';
}

const browserParts = (): HistoryBridgeParts => ({
  token: pageToken(),
  fetch: (input, init) => fetch(input, init),
  openStream: (url) => new EventSource(url),
});

interface CallAnswer {
  id: number;
  result?: unknown;
  error?: string;
}

export function historyBridge(parts: HistoryBridgeParts = browserParts()): HistoryBridge {
  let nextId = 1;
  const token = encodeURIComponent(parts.token);
  const listeners: (() => void)[] = [];
  let stream: Pick<EventSource, 'onmessage'> | null = null;

  async function answerTo(id: number, name: string, args: unknown[]): Promise<CallAnswer> {
    try {
      const response = await parts.fetch('/history/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Page-Token': parts.token },
        body: JSON.stringify({ id, name, args }),
        cache: 'no-store',
      });
      if (!response.ok) throw `${response.status} ${response.statusText}`.trim();
      const answer: unknown = await response.json();
      if (typeof answer !== 'object' || answer === null) throw 'the reply is not an answer';
      return answer as CallAnswer;
    } catch (failure) {
      throw new UnansweredHistoryCall(typeof failure === 'string' ? failure : String(failure));
    }
  }

  async function call<T>(name: string, args: unknown[]): Promise<T> {
    const answer = await answerTo(nextId++, name, args);
    if (answer.error !== undefined) throw answer.error;
    return answer.result as T;
  }

  return {
    page: (query, after, limit) => call('history.Page', [query, after, limit]),
    summary: (query) => call('history.Summary', [query]),
    sites: (limit) => call('history.Sites', [limit]),
    check: (ids) => call('history.Check', [ids]),
    open: (id) => call('history.Open', [id]),
    show: (id) => call('history.Show', [id]),
    remove: (ids) => call('history.Remove', [ids]),
    undo: (undoToken) => call('history.Undo', [undoToken]),
    countMissing: () => call('history.CountMissing', []),
    removeMissing: () => call('history.RemoveMissing', []),
    findMoved: () => call('history.FindMoved', []),
    movedFilesProgress: () => call('history.MovedFilesProgress', []),
    stopFindingMoved: () => call('history.StopFindingMoved', []),
    onChanged(listener) {
      listeners.push(listener);
      if (stream) return;
      stream = parts.openStream(`/history/events?token=${token}`);
      stream.onmessage = (message: MessageEvent<string>) => {
        const event = JSON.parse(message.data) as { name: string };
        if (event.name === 'changed') for (const each of listeners) each();
      };
    },
    thumbnailUrl: (id) => `/history/thumbnail?id=${id}&token=${token}`,
  };
}

/** A failure as text for the user: the program's own text as it is, else the message of what failed. */
export function failureText(reason: unknown): string {
  if (typeof reason === 'object' && reason !== null && 'message' in reason) {
    const { message } = reason;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(reason);
}
