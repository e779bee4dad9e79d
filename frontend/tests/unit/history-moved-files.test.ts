import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MovedFilesProgress } from '../../src/history-bridge';
import { NO_MOVED_FILES_SEARCH } from '../render/fake-history';
import { MOVED_FILES_POLL_MS, MovedFilesWatch, movedFilesFraction, movedFilesText } from '../../src/history/moved-files';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const at = (change: Partial<MovedFilesProgress>): MovedFilesProgress => ({ ...NO_MOVED_FILES_SEARCH, folder: '/media/pics', ...change });

describe('what the window says of the search for moved files', () => {
  it.each([
    [at({}), null],
    [at({ phase: 'choosing' }), 'Choose the folder to look in\u2026'],
    [at({ phase: 'searching' }), 'Looking in /media/pics\u2026'],
    [at({ phase: 'searching', step: 'checking files', done: 50, total: 200 }), 'Checking which files are missing\u2026 25%'],
    [at({ phase: 'searching', step: 'files looked at', done: 12345 }), 'Looking in /media/pics\u2026 12,345 files'],
    [at({ phase: 'searching', step: 'hashing', done: 3, total: 3 }), 'Comparing files\u2026 100%'],
    [at({ phase: 'stopping' }), 'Stopping\u2026'],
    [at({ phase: 'stopped' }), 'Stopped. Nothing was changed.'],
    [at({ phase: 'done' }), 'No record is missing its file: there was nothing to look for.'],
    [at({ phase: 'done', lookedFor: 4, stillMissing: 4 }), 'No moved files found in /media/pics. 4 files are still missing.'],
    [at({ phase: 'done', lookedFor: 1, linked: 1 }), 'Found 1 moved file in /media/pics.'],
    [
      at({ phase: 'done', lookedFor: 1203, linked: 1200, stillMissing: 2, ambiguous: 1 }),
      'Found 1,200 moved files in /media/pics. 2 files are still missing. 1 record was left as it was: ' +
        'the same content is in several files there.',
    ],
    [at({ phase: 'failed', error: 'The database is locked' }), 'Moved files could not be looked for: The database is locked'],
  ])('%j reads %j', (progress, expected) => {
    expect(movedFilesText(progress)).toBe(expected);
  });

  it('has a fraction only while a step of known size runs', () => {
    expect(movedFilesFraction(at({ phase: 'searching', step: 'hashing', done: 1, total: 4 }))).toBe(0.25);
    expect(movedFilesFraction(at({ phase: 'searching', step: 'files looked at', done: 90 }))).toBeNull();
    expect(movedFilesFraction(at({ phase: 'done', done: 1, total: 4 }))).toBeNull();
  });
});

describe('following the search', () => {
  function program(answers: MovedFilesProgress[]) {
    const bridge = {
      findMoved: vi.fn(() => Promise.resolve(answers.shift() ?? NO_MOVED_FILES_SEARCH)),
      movedFilesProgress: vi.fn(() => Promise.resolve(answers.shift() ?? NO_MOVED_FILES_SEARCH)),
      stopFindingMoved: vi.fn(() => Promise.resolve(answers.shift() ?? NO_MOVED_FILES_SEARCH)),
    };
    const shown: string[] = [];
    const failed = vi.fn();
    const watch = new MovedFilesWatch(bridge, (progress) => shown.push(progress.phase), failed);
    return { bridge, shown, failed, watch };
  }

  it('asks again while it is under way, and stops asking once it has ended', async () => {
    const { bridge, shown, watch } = program([
      at({ phase: 'choosing' }),
      at({ phase: 'searching' }),
      at({ phase: 'done', linked: 2 }),
    ]);
    await watch.start();
    await vi.advanceTimersByTimeAsync(MOVED_FILES_POLL_MS);
    await vi.advanceTimersByTimeAsync(MOVED_FILES_POLL_MS);
    await vi.advanceTimersByTimeAsync(MOVED_FILES_POLL_MS * 10);
    expect(shown).toEqual(['choosing', 'searching', 'done']);
    expect(bridge.movedFilesProgress).toHaveBeenCalledTimes(2);
  });

  it('at the start, follows a search under way and says nothing of one that ended', async () => {
    const ended = program([at({ phase: 'done', linked: 2 })]);
    await ended.watch.resume();
    expect(ended.shown).toEqual([]);
    const running = program([at({ phase: 'searching' }), at({ phase: 'done', linked: 2 })]);
    await running.watch.resume();
    await vi.advanceTimersByTimeAsync(MOVED_FILES_POLL_MS);
    expect(running.shown).toEqual(['searching', 'done']);
  });

    it('a stop answers at once and is followed to its end; a failed call is told and not asked again', async () => {
    const { bridge, shown, failed, watch } = program([at({ phase: 'stopping' }), at({ phase: 'stopped' })]);
    await watch.stop();
    await vi.advanceTimersByTimeAsync(MOVED_FILES_POLL_MS);
    expect(shown).toEqual(['stopping', 'stopped']);
    bridge.findMoved.mockImplementationOnce(() => Promise.reject(new Error('Moved files are being looked for already')));
    await watch.start();
    await vi.advanceTimersByTimeAsync(MOVED_FILES_POLL_MS * 4);
    expect(failed).toHaveBeenCalledOnce();
    expect(bridge.movedFilesProgress).toHaveBeenCalledTimes(1);
  });
});
