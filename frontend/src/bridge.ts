// What the page and the program say to each other. The program owns the panel's state; the page
// shows it, asks for changes through calls, and follows the events.

/** One line of the program's list. A log event's line carries `at`, the time the program got it. */
export interface StateLine {
  text: string;
  /** Milliseconds since the epoch. */
  at?: number;
}

/** The whole panel, sent as the first message of every event stream. */
export interface PanelState {
  port: string;
  is_running: boolean;
  /** Oldest first. */
  lines: StateLine[];
}

export interface EventListeners {
  state: (state: PanelState) => void;
  log: (text: string, at: number) => void;
  status_change: (running: boolean) => void;
  /** A start/stop outcome: "Command: Started", "Command: Stopped" or "[ERROR] ...". */
  command: (line: string) => void;
}

/**
 * A call resolves with the program's decoded JSON result. It rejects with the program's error
 * text (a plain string) when the program refused it, or with an `UnansweredCall` when no answer
 * came back at all.
 */
export interface Bridge {
  toggleServer(run: boolean, port: string): Promise<string>;
  hideToTray(): Promise<null>;
  setPort(port: string): Promise<null>;
  clear(): Promise<null>;
  on<K extends keyof EventListeners>(name: K, listener: EventListeners[K]): void;
}

/** A call the program never answered: unreachable, a failed HTTP status, or a reply that is no answer. */
export class UnansweredCall {
  constructor(readonly message: string) {}
}
