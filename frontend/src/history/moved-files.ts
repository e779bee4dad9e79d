// The search for moved files: the program asks the user for a folder in the system's own dialog (the
// page never names one) and links the records whose files are gone to the files it finds there by
// their content. The page starts it, follows it, and may stop it; what it relinks comes back as the
// history's usual "changed" event.

import type { HistoryBridge, MovedFilesProgress } from '../history-bridge';
import { countText } from './format';

/** How often the page asks how far the search has got while it runs. */
export const MOVED_FILES_POLL_MS = 250;

export function isUnderWay(progress: MovedFilesProgress): boolean {
  return progress.phase === 'choosing' || progress.phase === 'searching' || progress.phase === 'stopping';
}

function percent(progress: MovedFilesProgress): string {
  return progress.total > 0 ? ` ${Math.floor((Math.min(progress.done, progress.total) * 100) / progress.total)}%` : '';
}

function searchingText(progress: MovedFilesProgress): string {
  switch (progress.step) {
    case 'checking files':
      return `Checking which files are missing\u2026${percent(progress)}`;
    case 'files looked at':
      return `Looking in ${progress.folder}\u2026 ${countText(progress.done, 'file', 'files')}`;
    case 'hashing':
      return `Comparing files\u2026${percent(progress)}`;
    default:
      return `Looking in ${progress.folder}\u2026`;
  }
}

function doneText(progress: MovedFilesProgress): string {
  if (progress.lookedFor === 0) return 'No record is missing its file: there was nothing to look for.';
  const parts = [
    progress.linked === 0
      ? `No moved files found in ${progress.folder}.`
      : `Found ${countText(progress.linked, 'moved file', 'moved files')} in ${progress.folder}.`,
  ];
  if (progress.stillMissing > 0) parts.push(`${countText(progress.stillMissing, 'file is', 'files are')} still missing.`);
  if (progress.ambiguous > 0) {
    parts.push(
      `${countText(progress.ambiguous, 'record was', 'records were')} left as ${progress.ambiguous === 1 ? 'it was' : 'they were'}: ` +
        'the same content is in several files there.',
    );
  }
  return parts.join(' ');
}

/** What the window says of the search; null when there is nothing to say. */
export function movedFilesText(progress: MovedFilesProgress): string | null {
  switch (progress.phase) {
    case 'idle':
      return null;
    case 'choosing':
      return 'Choose the folder to look in\u2026';
    case 'searching':
      return searchingText(progress);
    case 'stopping':
      return 'Stopping\u2026';
    case 'done':
      return doneText(progress);
    case 'stopped':
      return 'Stopped. Nothing was changed.';
    case 'failed':
      return `Moved files could not be looked for: ${progress.error}`;
  }
}

/** How far the search is, from 0 to 1; null while that is not known ahead. */
export function movedFilesFraction(progress: MovedFilesProgress): number | null {
  if (progress.phase !== 'searching' || progress.total === 0) return null;
  return Math.min(progress.done, progress.total) / progress.total;
}

type MovedFilesCalls = Pick<HistoryBridge, 'findMoved' | 'movedFilesProgress' | 'stopFindingMoved'>;

/**
 * Starts, follows and stops the search. `shown` gets each new state, or the text of a call that
 * failed; a search the page did not start (before a reload) is picked up by `resume`.
 */
export class MovedFilesWatch {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly bridge: MovedFilesCalls,
    private readonly shown: (progress: MovedFilesProgress) => void,
    private readonly failed: (reason: unknown) => void,
  ) {}

  async start(): Promise<void> {
    await this.answer(() => this.bridge.findMoved());
  }

  async stop(): Promise<void> {
    await this.answer(() => this.bridge.stopFindingMoved());
  }

  /** Asks once how the search stands, and follows it while it runs. */
  private async follow(): Promise<void> {
    await this.answer(() => this.bridge.movedFilesProgress());
  }

  /** At the page's start: a search under way (begun before a reload) is followed; one that ended is old news. */
  async resume(): Promise<void> {
    await this.answer(() => this.bridge.movedFilesProgress(), { ended: false });
  }

  private async answer(call: () => Promise<MovedFilesProgress>, show = { ended: true }): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    let progress: MovedFilesProgress;
    try {
      progress = await call();
    } catch (reason) {
      this.failed(reason);
      return;
    }
    if (!show.ended && !isUnderWay(progress)) return;
    this.shown(progress);
    if (isUnderWay(progress)) this.timer = setTimeout(() => void this.follow(), MOVED_FILES_POLL_MS);
  }
}
