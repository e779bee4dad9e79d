// The undo of the last removal, offered for a few seconds (the program keeps it for 30). A removal
// that follows replaces the offer of the one before.

export const UNDO_OFFER_MS = 10_000;

export interface UndoOffer {
  token: string;
  removed: number;
}

export class UndoOffers {
  private offer: UndoOffer | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `ended` runs when the offer runs out unused; not when it is taken or replaced. */
  constructor(private readonly ended: () => void) {}

  get current(): UndoOffer | null {
    return this.offer;
  }

  make(offer: UndoOffer): void {
    this.cancel();
    this.offer = offer;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.offer = null;
      this.ended();
    }, UNDO_OFFER_MS);
  }

  /** The token to undo with, once; null when nothing is offered any more. */
  take(): string | null {
    const offer = this.offer;
    this.cancel();
    return offer?.token ?? null;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.offer = null;
  }
}

/** "Removed 1 record." / "Removed 12 records." */
export function removedText(count: number): string {
  return `Removed ${count.toLocaleString()} ${count === 1 ? 'record' : 'records'}.`;
}

export function restoredText({ restored, kept }: { restored: number; kept: number }): string {
  const text = `Restored ${restored.toLocaleString()} ${restored === 1 ? 'record' : 'records'}.`;
  if (kept === 0) return text;
  return `${text} ${kept.toLocaleString()} saved again meanwhile ${kept === 1 ? 'keeps its' : 'keep their'} newer ${kept === 1 ? 'entry' : 'entries'}.`;
}
