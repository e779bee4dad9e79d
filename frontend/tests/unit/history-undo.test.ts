import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UNDO_OFFER_MS, UndoOffers, removedText, restoredText } from '../../src/history/undo';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the undo of a removal', () => {
  it('is offered for a few seconds, then runs out', () => {
    const ended = vi.fn();
    const offers = new UndoOffers(ended);
    offers.make({ token: 'u1', removed: 1 });
    vi.advanceTimersByTime(UNDO_OFFER_MS - 1);
    expect(offers.current).toEqual({ token: 'u1', removed: 1 });
    expect(ended).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(offers.current).toBeNull();
    expect(ended).toHaveBeenCalledOnce();
    expect(offers.take()).toBeNull();
  });

  it('is taken once; taking it ends the offer without running out', () => {
    const ended = vi.fn();
    const offers = new UndoOffers(ended);
    offers.make({ token: 'u1', removed: 1 });
    expect(offers.take()).toBe('u1');
    expect(offers.take()).toBeNull();
    vi.advanceTimersByTime(UNDO_OFFER_MS * 2);
    expect(ended).not.toHaveBeenCalled();
  });

  it('a later removal replaces the offer and its time starts again', () => {
    const ended = vi.fn();
    const offers = new UndoOffers(ended);
    offers.make({ token: 'u1', removed: 1 });
    vi.advanceTimersByTime(UNDO_OFFER_MS - 100);
    offers.make({ token: 'u2', removed: 1 });
    vi.advanceTimersByTime(200);
    expect(offers.current?.token).toBe('u2');
    vi.advanceTimersByTime(UNDO_OFFER_MS);
    expect(ended).toHaveBeenCalledOnce();
  });

  it.each([
    [removedText(1), 'Removed 1 record.'],
    [removedText(1200), 'Removed 1,200 records.'],
    [restoredText({ restored: 1, kept: 0 }), 'Restored 1 record.'],
    [restoredText({ restored: 3, kept: 1 }), 'Restored 3 records. 1 saved again meanwhile keeps its newer entry.'],
  ])('reads "%s"', (text, expected) => {
    expect(text).toBe(expected);
  });
});
