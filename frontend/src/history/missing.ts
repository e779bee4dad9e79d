// Which records' files are gone, asked only for the records on screen once the view has held still for
// a moment, in batches the program takes (200 ids), and never twice for one record in one load of the
// page: a file that comes back, or goes, later shows after a reload. The header counts those of the
// current search: records found missing that were on screen since the search began, wherever they
// were found. Only what was on screen can be known, so that is what it counts, and it costs a set no
// larger than the missing files themselves.

export const CHECK_BATCH = 200;
export const CHECK_DELAY_MS = 120;

export class MissingFiles {
  /** Records whose file was found gone. */
  readonly missing = new Set<number>();
  private readonly asked = new Set<number>();
  /** Those of `missing` shown since the search began. */
  private readonly shown = new Set<number>();
  private search = 0;
  private onScreen: number[] = [];
  private lastSeen = new Set<number>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly check: (ids: number[]) => Promise<{ missing: number[] }>,
    /** Called when records were found missing. */
    private readonly found: () => void,
    private readonly onError: (reason: unknown) => void = () => {},
  ) {}

  /**
   * The records now on screen. Another set of records starts the delay again, so a view that keeps
   * moving asks for nothing until it stops.
   */
  see(ids: readonly number[]): void {
    this.lastSeen = new Set(ids);
    for (const id of ids) if (this.missing.has(id)) this.shown.add(id);
    const waiting = ids.filter((id) => !this.asked.has(id));
    const same = waiting.length === this.onScreen.length && waiting.every((id, at) => id === this.onScreen[at]);
    if (same && this.timer !== null) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.onScreen = waiting;
    if (waiting.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.ask();
    }, CHECK_DELAY_MS);
  }

  /** Files found missing among the records of the current search shown so far. */
  get count(): number {
    return this.shown.size;
  }

  /** Another search began: its records count from now on, as they are shown. */
  newSearch(): void {
    this.search++;
    this.shown.clear();
    this.lastSeen.clear();
  }

  /** Records that are gone from the history no longer count as missing files. */
  forget(ids: Iterable<number>): void {
    for (const id of ids) {
      this.missing.delete(id);
      this.shown.delete(id);
    }
  }

  clear(): void {
    this.missing.clear();
    this.shown.clear();
  }

  /** Files came back (found where they had moved to): every record is asked for again when on screen. */
  reset(): void {
    this.clear();
    this.asked.clear();
  }

  private ask(): void {
    const ids = [...new Set(this.onScreen)].filter((id) => !this.asked.has(id));
    this.onScreen = [];
    for (let at = 0; at < ids.length; at += CHECK_BATCH) {
      const batch = ids.slice(at, at + CHECK_BATCH);
      for (const id of batch) this.asked.add(id);
      const search = this.search;
      this.check(batch).then(
        ({ missing }) => {
          if (missing.length === 0) return;
          for (const id of missing) {
            this.missing.add(id);
            // Asked for while shown in this search, or shown in the new one now.
            if (search === this.search || this.lastSeen.has(id)) this.shown.add(id);
          }
          this.found();
        },
        this.onError,
      );
    }
  }
}
