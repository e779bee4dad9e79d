import type { Bridge } from './bridge';
import {
  LogBook,
  commandLine,
  eventLine,
  failureLine,
  isErrorLine,
  portAllowsAction,
} from './panel-rules';

// The custom property the window shell looks for when the user drags the window by its title bar.
const DRAG_PROPERTY = '--varnelo-drag';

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

/** Builds the control panel inside `root` and starts it: settings first, then the two events. */
export function mountPanel(root: HTMLElement, bridge: Bridge): void {
  const state = { port: '8899', isRunning: false };
  const logs = new LogBook();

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

  function showAppended(line: string, droppedOldest: boolean): void {
    if (droppedOldest) list.firstElementChild?.remove();
    emptyNote.remove();
    const entry = element('div', 'log-entry', line);
    if (isErrorLine(line)) entry.classList.add('error');
    list.append(entry);
    scrollToEnd();
  }

  function onLog(text: string): void {
    const line = eventLine(text, new Date());
    showAppended(line, logs.addEventLine(line));
  }

  function addCommandLine(line: string): void {
    logs.addCommandLine(line);
    showAppended(line, false);
  }

  async function toggleServer(): Promise<void> {
    // Each click asks for the opposite of what the page shows at that moment, even while an
    // earlier call is still under way.
    const requested = !state.isRunning;
    try {
      const result = await bridge.toggleServer(requested, state.port);
      setRunning(requested);
      addCommandLine(commandLine(result));
    } catch (reason) {
      addCommandLine(failureLine(reason));
    }
  }

  minimize.addEventListener('click', async () => {
    try {
      await bridge.hideToTray();
    } catch {
      // Hiding is the shell's business; the page has nothing to show for its outcome.
    }
  });
  portField.addEventListener('input', () => {
    state.port = portField.value.trim();
    showControls();
  });
  action.addEventListener('click', () => void toggleServer());
  clear.addEventListener('click', () => {
    logs.clear();
    list.replaceChildren(emptyNote);
  });

  showControls();
  root.append(container);

  void (async () => {
    try {
      const config = await bridge.getConfig();
      state.port = config.port;
      portField.value = config.port;
      setRunning(config.is_running);
    } catch {
      // Without the settings the page stays as it started and listens to nothing.
      return;
    }
    bridge.on('log', onLog);
    bridge.on('status_change', setRunning);
  })();
}
