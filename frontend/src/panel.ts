import { UnansweredCall, type Bridge, type PanelState } from './bridge';
import {
  LogBook,
  eventLine,
  failureLine,
  isErrorLine,
  portAllowsAction,
  stateLine,
} from './panel-rules';
import { DRAG_PROPERTY } from './window-drag';

// Made in the first frame that shows the program's state; benchmarks time the panel's start by it.
const STATE_SHOWN_MARK = 'varnelo-state-shown';

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className = '',
  text = '',
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  // Always text, never markup: log lines carry URLs and paths from outside.
  if (text) node.textContent = text;
  return node;
}

function button(className: string, text: string): HTMLButtonElement {
  const node = element('button', className, text);
  node.type = 'button';
  return node;
}

function logEntry(line: string): HTMLDivElement {
  const entry = element('div', 'log-entry', line);
  if (isErrorLine(line)) entry.classList.add('error');
  return entry;
}

/** For calls whose outcome the page has nothing to show for. */
function ignoreOutcome(call: Promise<unknown>): void {
  call.catch(() => {});
}

/**
 * Builds the control panel inside `root` in its initial state and opens the program's events: the
 * program's state replaces everything shown whenever it arrives, and the later events follow it.
 */
export function mountPanel(root: HTMLElement, bridge: Bridge): void {
  const state = { port: '8899', isRunning: false };
  const logs = new LogBook();
  let stateShown = false;

  const minimize = button('minimize-btn', '\u2014');
  minimize.title = 'Minimize to tray';
  const titlebar = element('div', 'titlebar');
  titlebar.style.setProperty(DRAG_PROPERTY, 'drag');
  titlebar.append(element('h1', '', '\u{1F5BC}\u{FE0F} Varnelo Desktop Server'), minimize);

  const badge = element('span', 'status-badge');
  const portField = element('input');
  portField.type = 'number';
  portField.id = 'port';
  portField.min = '1';
  portField.max = '65535';
  portField.placeholder = '8899';
  portField.value = state.port;
  const portLabel = element('label', '', 'Port:');
  portLabel.htmlFor = portField.id;
  const portGroup = element('div', 'port-group');
  portGroup.append(portLabel, portField);
  const action = button('action-btn', '');
  const controls = element('div', 'control-panel');
  controls.append(badge, portGroup, action);

  const clear = button('clear-btn', 'Clear');
  const logsHeader = element('div', 'logs-header');
  logsHeader.append(element('h2', '', '\u{1F4CB} Logs'), clear);
  const list = element('div', 'log-list');
  const emptyNote = element('div', 'log-empty', 'No logs yet...');
  list.append(emptyNote);
  const logsSection = element('div', 'logs-section');
  logsSection.append(logsHeader, list);

  const main = element('div', 'main-content');
  main.append(controls, logsSection);
  const container = element('div', 'app-container');
  container.append(titlebar, main);

  function showControls(): void {
    badge.classList.toggle('running', state.isRunning);
    badge.textContent = state.isRunning ? '\u{1F7E2} Running' : '\u{1F534} Stopped';
    portField.disabled = state.isRunning;
    action.classList.toggle('stop', state.isRunning);
    action.textContent = state.isRunning ? '\u23F9 Stop Server' : '\u25B6 Start Server';
    action.disabled = !portAllowsAction(state.port);
  }

  function setRunning(running: boolean): void {
    state.isRunning = running;
    showControls();
  }

  // The DOM is updated synchronously, so the scroll height read here already includes the new line.
  function scrollToEnd(): void {
    list.scrollTop = list.scrollHeight;
  }

  function showLines(): void {
    list.replaceChildren(...(logs.lines.length > 0 ? logs.lines.map(logEntry) : [emptyNote]));
  }

  function showAppended(line: string, droppedOldest: boolean): void {
    if (droppedOldest) list.firstElementChild?.remove();
    emptyNote.remove();
    list.append(logEntry(line));
    scrollToEnd();
  }

  function showState(snapshot: PanelState): void {
    state.port = snapshot.port;
    portField.value = snapshot.port;
    setRunning(snapshot.is_running);
    logs.replace(snapshot.lines.map(stateLine));
    showLines();
    scrollToEnd();
    if (!stateShown) requestAnimationFrame(() => performance.mark(STATE_SHOWN_MARK));
    stateShown = true;
  }

  /** Events only ever follow a state that is shown. */
  function afterState<Items extends unknown[]>(apply: (...items: Items) => void): (...items: Items) => void {
    return (...items) => {
      if (stateShown) apply(...items);
    };
  }

  function onLog(text: string, at: number): void {
    const line = eventLine(text, new Date(at));
    showAppended(line, logs.addEventLine(line));
  }

  function addCommandLine(line: string): void {
    logs.addCommandLine(line);
    showAppended(line, false);
  }

  async function toggleServer(): Promise<void> {
    // Each click asks for the opposite of what the page shows at that moment, even while an
    // earlier call is still under way. The outcome, a refusal included, comes back as events.
    try {
      await bridge.toggleServer(!state.isRunning, state.port);
    } catch (reason) {
      // Only a call the program never got to answer is the page's own to report; the line is
      // not the program's, so a reloaded page no longer shows it.
      if (reason instanceof UnansweredCall) addCommandLine(failureLine(reason));
    }
  }

  minimize.addEventListener('click', () => ignoreOutcome(bridge.hideToTray()));
  portField.addEventListener('input', () => {
    state.port = portField.value.trim();
    showControls();
    ignoreOutcome(bridge.setPort(state.port));
  });
  action.addEventListener('click', () => void toggleServer());
  clear.addEventListener('click', () => {
    logs.clear();
    showLines();
    ignoreOutcome(bridge.clear());
  });

  showControls();
  root.append(container);

  bridge.on('state', showState);
  bridge.on('log', afterState(onLog));
  bridge.on('status_change', afterState(setRunning));
  bridge.on('command', afterState(addCommandLine));
}
