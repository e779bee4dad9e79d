// The download history window: a header with the counts, the search and its filters, the records as a
// virtual grid or list grouped by day, and a bar for the selected record's actions and for messages.
// Only the rows on screen, and a margin around them, exist in the DOM; their places come from the
// layout, so a million records cost what one screen costs.

import { failureText, type HistoryBridge, type HistoryEntry, type HistoryQuery } from '../history-bridge';
import { dayKey, dayLabel } from './days';
import { copiesText, countText, shortFolder, summaryText, timeText } from './format';
import { Layout, gridColumns, type Metrics, type Move, type Row } from './layout';
import { MissingFiles } from './missing';
import { MovedFilesWatch, isUnderWay, movedFilesFraction, movedFilesText } from './moved-files';
import { HistoryPages, NO_QUERY } from './pages';
import { UndoOffers, removedText, restoredText } from './undo';

export type ViewMode = 'grid' | 'list';

export const VIEW_MODE_KEY = 'varnelo-history-view';
export const SEARCH_DELAY_MS = 80;
const SITES_SHOWN = 20;
/** Beyond the visible band, this much of the content is rendered above and below it. */
const MARGIN_PX = 360;
const MESSAGE_MS = 6_000;
/** Events come in bursts when many records change at once; one refresh answers a burst. */
const CHANGED_DELAY_MS = 100;
/** Thumbnails held back during a fling are asked for this long after it. */
const FLING_SETTLE_MS = 120;

const GRID = { minWidth: 168, gap: 14, padding: 20, rowHeight: 214, headingHeight: 44 };
const LIST = { padding: 20, rowHeight: 52, headingHeight: 44 };

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', text = ''): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  // Always text, never markup: names, URLs and folders come from outside.
  if (text) node.textContent = text;
  return node;
}

function button(className: string, text: string, label = text): HTMLButtonElement {
  const node = element('button', className, text);
  node.type = 'button';
  if (label !== text) node.setAttribute('aria-label', label);
  return node;
}

function savedMode(): ViewMode {
  try {
    return localStorage.getItem(VIEW_MODE_KEY) === 'list' ? 'list' : 'grid';
  } catch {
    return 'grid';
  }
}

function saveMode(mode: ViewMode): void {
  try {
    localStorage.setItem(VIEW_MODE_KEY, mode);
  } catch {
    // A page without storage starts in the grid next time.
  }
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Without the asynchronous clipboard (an insecure origin, a web view without it), a selected
    // text area and the copy command do the same.
  }
  const area = element('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  const copied = document.execCommand('copy');
  area.remove();
  if (!copied) throw 'The clipboard is not available.';
}

/**
 * While the view flies past whole screens at a time, thumbnails wait: the rows they would be for are
 * gone a frame later. Once scrolling slows down, the ones still shown are asked for.
 */
class ThumbnailGate {
  private paused = false;
  private readonly waiting = new Map<HTMLImageElement, string>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly opened: () => void) {}

  get flinging(): boolean {
    return this.paused;
  }

  load(image: HTMLImageElement, url: string): void {
    if (this.paused) this.waiting.set(image, url);
    else image.src = url;
  }

  /** The view moved by `distance` in one frame, `height` being one screen. */
  moved(distance: number, height: number): void {
    if (distance <= height && !this.paused) return;
    this.paused = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.open(), FLING_SETTLE_MS);
  }

  private open(): void {
    this.paused = false;
    this.timer = null;
    for (const [image, url] of this.waiting) if (image.isConnected) image.src = url;
    this.waiting.clear();
    this.opened();
  }
}

/** The thumbnail area: a placeholder picture, the image over it once (and if) it loads. */
/**
 * A record's cell stands for it while its file is where it was and its copies are as many: one linked to
 * a moved file, or found to have copies, is drawn anew.
 */
function cellKey(entry: HistoryEntry): string {
  return `${entry.id} ${entry.copies} ${entry.filepath}`;
}

/** `failed` holds the cells whose thumbnail could not be had: a record whose file moved is asked for again. */
function thumbnail(bridge: HistoryBridge, entry: HistoryEntry, failed: Set<string>, gate: ThumbnailGate): HTMLDivElement {
  const box = element('div', 'hx-thumb');
  const key = cellKey(entry);
  if (failed.has(key)) return box;
  const image = element('img');
  image.alt = '';
  image.loading = 'lazy';
  image.decoding = 'async';
  image.draggable = false;
  image.addEventListener('load', () => box.classList.add('loaded'));
  image.addEventListener('error', () => {
    // Remembered so that the row, rendered again, does not ask for it again.
    if (failed.size > 20_000) failed.clear();
    failed.add(key);
    image.remove();
  });
  gate.load(image, bridge.thumbnailUrl(entry.id));
  box.append(image);
  return box;
}

export function mountHistory(root: HTMLElement, bridge: HistoryBridge): void {
  const now = () => Date.now();
  const pages = new HistoryPages(bridge, { dayOf: (instant) => dayKey(instant) });
  let mode: ViewMode = savedMode();
  let layout: Layout | null = null;
  let layoutStale = true;
  /** The selected record's place, and the record as it was when selected (its page may be let go of). */
  let selected: { index: number; id: number | null; entry?: HistoryEntry } | null = null;
  /** The first record at the top of the view and how far the view is scrolled into its row. */
  let anchor: { index: number; id: number | null; offset: number; scrollTop: number } | null = null;
  const failedThumbnails = new Set<string>();
  const thumbnails = new ThumbnailGate(() => schedule());
  let lastScrollTop = 0;
  const rendered = new Map<string, HTMLDivElement>();
  let frame = 0;
  let rowsShown = false;

  // Header.
  const title = element('h1', 'hx-title', 'Download History');
  const counts = element('div', 'hx-counts', 'Counting\u2026');
  counts.setAttribute('aria-live', 'polite');
  const header = element('header', 'hx-header');
  const findMovedButton = button('hx-header-action hx-find-moved', 'Find moved files\u2026', 'Find moved files in a folder you choose');
  const removeMissingButton = button('hx-header-action hx-remove-missing', 'Remove missing\u2026', 'Remove records whose files are gone');
  const headerEnd = element('div', 'hx-header-end');
  headerEnd.append(counts, findMovedButton, removeMissingButton);
  header.append(title, headerEnd);

  // Search and filters.
  const search = element('input', 'hx-search');
  search.type = 'search';
  search.placeholder = 'Search names, sites and folders';
  search.setAttribute('aria-label', 'Search the history');
  search.spellcheck = false;
  const site = element('select', 'hx-site');
  site.setAttribute('aria-label', 'Site');
  site.append(new Option('All sites', ''));
  const since = element('input', 'hx-date');
  since.type = 'date';
  since.setAttribute('aria-label', 'From date');
  const until = element('input', 'hx-date');
  until.type = 'date';
  until.setAttribute('aria-label', 'To date');
  const dates = element('div', 'hx-dates');
  dates.append(since, element('span', 'hx-dash', '\u2013'), until);
  const gridButton = button('hx-mode', 'Grid', 'Show as a grid');
  const listButton = button('hx-mode', 'List', 'Show as a list');
  const modes = element('div', 'hx-modes');
  modes.setAttribute('role', 'group');
  modes.setAttribute('aria-label', 'View');
  modes.append(gridButton, listButton);
  const filters = element('div', 'hx-filters');
  filters.setAttribute('role', 'search');
  filters.append(search, site, dates, modes);

  // The search for moved files, while it runs and once it has ended.
  const movedText = element('span', 'hx-moved-text');
  const movedBar = element('progress', 'hx-moved-bar');
  const stopMovedButton = button('hx-action', 'Cancel', 'Stop looking for moved files');
  const dismissMoved = button('hx-dismiss', '\u00d7', 'Dismiss');
  const moved = element('div', 'hx-moved');
  moved.setAttribute('role', 'status');
  moved.hidden = true;
  moved.append(movedText, movedBar, stopMovedButton, dismissMoved);

  // Records.
  const scroller = element('div', 'hx-scroller');
  scroller.tabIndex = 0;
  scroller.setAttribute('role', 'grid');
  const content = element('div', 'hx-content');
  const empty = element('div', 'hx-empty');
  empty.hidden = true;
  scroller.append(content, empty);

  // Messages, then the selected record and its actions.
  const messageText = element('span', 'hx-message-text');
  const undoButton = button('hx-undo', 'Undo');
  const dismiss = button('hx-dismiss', '\u00d7', 'Dismiss');
  const message = element('div', 'hx-message');
  message.setAttribute('role', 'status');
  message.hidden = true;
  message.append(messageText, undoButton, dismiss);

  const selectedName = element('div', 'hx-selected-name', 'No record selected');
  const selectedPath = element('div', 'hx-selected-path', 'Click a record to select it.');
  const selectedInfo = element('div', 'hx-selected');
  selectedInfo.append(selectedName, selectedPath);
  const openButton = button('hx-action primary', 'Open');
  const showButton = button('hx-action', 'Show in folder');
  const copyButton = button('hx-action', 'Copy URL');
  const removeButton = button('hx-action', 'Remove', 'Remove from history');
  const actions = element('div', 'hx-actions');
  actions.setAttribute('role', 'toolbar');
  actions.setAttribute('aria-label', 'Selected record');
  actions.append(openButton, showButton, copyButton, removeButton);
  const footer = element('footer', 'hx-footer');
  footer.append(selectedInfo, actions);

  const question = element('p', 'hx-question');
  const cancelButton = button('hx-action', 'Cancel');
  const confirmButton = button('hx-action danger', 'Remove');
  const dialogButtons = element('div', 'hx-dialog-buttons');
  dialogButtons.append(cancelButton, confirmButton);
  const dialog = element('dialog', 'hx-dialog');
  dialog.append(question, dialogButtons);

  const app = element('div', 'hx-app');
  app.append(header, filters, moved, scroller, message, footer, dialog);
  root.append(app);

  // Messages.
  let messageTimer: ReturnType<typeof setTimeout> | null = null;
  const undo = new UndoOffers(() => hideMessage());

  function showMessage(text: string, kind: 'info' | 'error' | 'undo'): void {
    if (messageTimer !== null) clearTimeout(messageTimer);
    messageTimer = null;
    if (kind !== 'undo') undo.cancel();
    messageText.textContent = text;
    message.className = `hx-message ${kind}`;
    message.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    undoButton.hidden = kind !== 'undo';
    message.hidden = false;
    // Errors stay until dismissed; an undo lasts as long as its offer.
    if (kind === 'info') messageTimer = setTimeout(hideMessage, MESSAGE_MS);
  }

  function hideMessage(): void {
    if (messageTimer !== null) clearTimeout(messageTimer);
    messageTimer = null;
    message.hidden = true;
  }

  const showError = (reason: unknown) => showMessage(failureText(reason), 'error');
  pages.onError = showError;
  const missing = new MissingFiles((ids) => bridge.check(ids), () => markMissing(), showError);

  // Layout.
  function metrics(): Metrics {
    if (mode === 'list') return { columns: 1, rowHeight: LIST.rowHeight, headingHeight: LIST.headingHeight };
    const width = scroller.clientWidth - 2 * GRID.padding;
    return { columns: gridColumns(width, GRID.minWidth, GRID.gap), rowHeight: GRID.rowHeight, headingHeight: GRID.headingHeight };
  }

  function currentLayout(): Layout {
    const wanted = metrics();
    if (!layout || layoutStale || layout.columns !== wanted.columns || layout.metrics.rowHeight !== wanted.rowHeight) {
      layout = new Layout(pages.runs(), pages.length, wanted);
      layoutStale = false;
    }
    return layout;
  }

  /** The first record in the row at the top of the view. */
  function takeAnchor(): void {
    const current = currentLayout();
    const top = scroller.scrollTop;
    if (top <= 0 || current.rowCount === 0) {
      anchor = null;
      return;
    }
    let row = current.row(current.rowAt(top));
    if (row.kind === 'heading' && row.index + 1 < current.rowCount) row = current.row(row.index + 1);
    if (row.kind !== 'records') return;
    anchor = { index: row.first, id: pages.entry(row.first)?.id ?? null, offset: top - row.top, scrollTop: top };
  }

  /** After the records changed: the record that was at the top stays there. */
  function keepAnchor(): void {
    if (!anchor) return;
    const current = currentLayout();
    const index = (anchor.id !== null ? pages.indexOf(anchor.id) : undefined) ?? Math.min(anchor.index, current.length - 1);
    if (index < 0) return;
    const top = current.row(current.place(index).row).top + anchor.offset;
    content.style.height = `${current.height}px`;
    if (Math.abs(scroller.scrollTop - top) >= 1) scroller.scrollTop = top;
    takeAnchor();
  }

  pages.onChange = () => {
    // The view may have moved since the last scroll event (those come a frame late): the place to
    // keep is where it is now, read off the layout it was scrolled on.
    if (!anchor || Math.abs(scroller.scrollTop - anchor.scrollTop) >= 1) takeAnchor();
    layoutStale = true;
    if (selected) {
      const index = selected.id !== null ? pages.indexOf(selected.id) : undefined;
      if (index !== undefined) selected.index = index;
    }
    keepAnchor();
    schedule();
  };

  function schedule(): void {
    if (frame === 0) frame = requestAnimationFrame(render);
  }

  // Rendering.
  function rowKey(row: Row): string {
    // The label is part of the key, so that "Today" becomes "Yesterday" after midnight.
    if (row.kind === 'heading') return `h ${row.day} ${dayLabel(row.day, now())}`;
    // During a fling, rows are the placeholders alone: cheap to make, and gone a frame later.
    if (thumbnails.flinging) return `f ${row.first}`;
    const cells: string[] = [];
    for (let index = row.first; index < row.first + row.count; index++) {
      const entry = pages.entry(index);
      cells.push(entry ? cellKey(entry) : `?${index}`);
    }
    return `r ${cells.join('\0')}`;
  }

  function recordCell(entry: HistoryEntry, index: number): HTMLDivElement {
    const cell = element('div', 'hx-record');
    cell.id = `record-${entry.id}`;
    cell.dataset.index = String(index);
    cell.dataset.key = cellKey(entry);
    cell.dataset.id = String(entry.id);
    cell.setAttribute('role', 'gridcell');
    const time = timeText(entry);
    const siteText = entry.site || 'no site';
    const copies = entry.copies > 0 ? copiesText(entry.copies) : null;
    cell.setAttribute('aria-label', `${entry.filename}, ${siteText}, ${time}${copies ? `, ${copies.title}` : ''}`);
    cell.title = `${entry.filename}\n${entry.folder}\n${entry.url}`;
    const name = element('div', 'hx-name', entry.filename || '(no name)');
    const siteNode = element('span', 'hx-site-name', siteText);
    const timeNode = element('span', 'hx-time', time);
    const folder = element('div', 'hx-folder', mode === 'grid' ? shortFolder(entry.folder) : entry.folder);
    const badge = element('span', 'hx-badge', 'File missing');
    if (mode === 'grid') {
      // The site on a line of its own; the time, always short, leads the folder's line.
      const meta = element('div', 'hx-meta');
      folder.className = 'hx-folder';
      meta.append(timeNode, element('span', 'hx-dot', '\u00b7'), folder);
      const text = element('div', 'hx-text');
      text.append(name, siteNode, meta);
      cell.append(thumbnail(bridge, entry, failedThumbnails, thumbnails), text, badge);
      if (copies) cell.append(copiesMark(copies.badge, copies.title));
    } else {
      const first = element('div', 'hx-text');
      if (copies) {
        const line = element('div', 'hx-name-line');
        line.append(name, copiesMark(copies.list, copies.title));
        first.append(line, folder);
      } else {
        first.append(name, folder);
      }
      cell.append(thumbnail(bridge, entry, failedThumbnails, thumbnails), first, siteNode, badge, timeNode);
    }
    paintCell(cell);
    return cell;
  }

  function copiesMark(text: string, title: string): HTMLSpanElement {
    const mark = element('span', 'hx-copies', text);
    mark.title = title;
    return mark;
  }

  function placeholderCell(): HTMLDivElement {
    const cell = element('div', 'hx-record placeholder');
    cell.setAttribute('role', 'gridcell');
    cell.setAttribute('aria-busy', 'true');
    cell.append(element('div', 'hx-thumb'), element('div', 'hx-bar-line'), element('div', 'hx-bar-line short'));
    return cell;
  }

  function paintCell(cell: HTMLElement): void {
    const id = Number(cell.dataset.id);
    const isSelected = selected !== null && selected.id === id;
    cell.classList.toggle('selected', isSelected);
    cell.setAttribute('aria-selected', String(isSelected));
    cell.classList.toggle('missing', missing.missing.has(id));
  }

  /** Cells of rows just taken away, by their key, for the rows that replace them. */
  const spareCells = new Map<string, HTMLDivElement>();
  /**
   * Rows of placeholders taken away during a fling, for the next frame's: a fling passes a screen of
   * rows a frame (3,600 rows on the way to the 10,000th), and moving the same few makes no garbage
   * for the engine to collect, or to keep the memory of.
   */
  const spareFlingRows: HTMLDivElement[] = [];

  function makeRow(row: Row): HTMLDivElement {
    const reused = row.kind === 'records' && thumbnails.flinging ? spareFlingRows.pop() : undefined;
    if (reused && row.kind === 'records') {
      while (reused.childElementCount < row.count) reused.append(placeholderCell());
      while (reused.childElementCount > row.count) reused.lastElementChild?.remove();
      return reused;
    }
    const node = element('div', `hx-row ${row.kind}`);
    node.setAttribute('role', 'row');
    if (row.kind === 'heading') {
      const heading = element('div', 'hx-day', dayLabel(row.day, now()));
      heading.setAttribute('role', 'rowheader');
      node.append(heading);
      return node;
    }
    for (let index = row.first; index < row.first + row.count; index++) {
      if (thumbnails.flinging) {
        node.append(placeholderCell());
        continue;
      }
      const entry = pages.entry(index);
      const spare = entry && spareCells.get(cellKey(entry));
      if (spare) {
        // A record that only moved keeps its cell, and its loaded thumbnail with it.
        spareCells.delete(cellKey(entry));
        spare.dataset.index = String(index);
        node.append(spare);
      } else {
        node.append(entry ? recordCell(entry, index) : placeholderCell());
      }
    }
    return node;
  }

  function render(): void {
    frame = 0;
    const current = currentLayout();
    content.style.height = `${current.height}px`;
    content.className = `hx-content ${mode}`;
    if (mode === 'grid') content.style.setProperty('--columns', String(current.columns));
    const top = scroller.scrollTop;
    const bottom = top + scroller.clientHeight;
    const rows = current.rowsIn(top - MARGIN_PX, bottom + MARGIN_PX);
    const keep = new Set(rows.map(rowKey));
    for (const [key, node] of rendered) {
      if (keep.has(key)) continue;
      for (const cell of node.querySelectorAll<HTMLDivElement>('.hx-record[data-key]')) spareCells.set(cell.dataset.key ?? '', cell);
      node.remove();
      rendered.delete(key);
      if (key.startsWith('f ') && spareFlingRows.length < 64) spareFlingRows.push(node);
    }
    let first = Infinity;
    let last = -1;
    const onScreen: number[] = [];
    for (const row of rows) {
      const key = rowKey(row);
      let node = rendered.get(key);
      if (!node) {
        node = makeRow(row);
        rendered.set(key, node);
        content.append(node);
      }
      node.style.transform = `translateY(${row.top}px)`;
      node.style.height = `${row.height}px`;
      node.setAttribute('aria-rowindex', String(row.index + 1));
      if (row.kind !== 'records') continue;
      first = Math.min(first, row.first);
      last = Math.max(last, row.first + row.count - 1);
      if (row.top + row.height > top && row.top < bottom) {
        for (let index = row.first; index < row.first + row.count; index++) {
          const entry = pages.entry(index);
          if (entry) onScreen.push(entry.id);
        }
      }
    }
    spareCells.clear();
    // The benchmark times the window's opening to this: the first records laid out on screen.
    if (onScreen.length > 0 && !rowsShown) {
      rowsShown = true;
      performance.mark('varnelo-history-rows-shown');
    }
    scroller.setAttribute('aria-rowcount', String(current.rowCount));
    scroller.dataset.heldPages = String(pages.held);
    if (selected && selected.id === null) {
      selected.entry = pages.entry(selected.index);
      selected.id = selected.entry?.id ?? null;
    }
    paintSelection();
    if (last >= 0) pages.show(first, last);
    else if (current.length > 0) pages.show(0, 0);
    missing.see(onScreen);
    const nothing = pages.ended && pages.seen === 0;
    empty.hidden = !nothing;
    if (nothing) empty.textContent = isFiltered() ? 'Nothing in the history matches.' : 'No downloads yet.';
    showCounts();
  }

  function paintSelection(): void {
    for (const cell of content.querySelectorAll<HTMLElement>('.hx-record[data-id]')) paintCell(cell);
    const entry = selectedEntry();
    const cell = entry ? document.getElementById(`record-${entry.id}`) : null;
    if (cell) scroller.setAttribute('aria-activedescendant', cell.id);
    else scroller.removeAttribute('aria-activedescendant');
    for (const action of [openButton, showButton, copyButton, removeButton]) action.disabled = !entry;
    if (entry) {
      selectedName.textContent = entry.filename || '(no name)';
      selectedPath.textContent = entry.filepath || entry.url;
      selectedInfo.title = `${entry.filepath}\n${entry.url}`;
    } else {
      selectedName.textContent = 'No record selected';
      selectedPath.textContent = 'Click a record to select it.';
      selectedInfo.title = '';
    }
  }

  function markMissing(): void {
    for (const cell of content.querySelectorAll<HTMLElement>('.hx-record[data-id]')) paintCell(cell);
    showCounts();
  }

  function showCounts(): void {
    counts.textContent = summaryText(pages.total, pages.sites, missing.count);
  }

  function resetRows(): void {
    for (const node of rendered.values()) node.remove();
    rendered.clear();
    spareCells.clear();
  }

  // Modes.
  function setMode(next: ViewMode): void {
    if (next !== mode) {
      mode = next;
      saveMode(mode);
    }
    gridButton.setAttribute('aria-pressed', String(mode === 'grid'));
    listButton.setAttribute('aria-pressed', String(mode === 'list'));
    scroller.setAttribute('aria-label', mode === 'grid' ? 'Downloads as tiles' : 'Downloads as a list');
    scroller.dataset.mode = mode;
    resetRows();
    layoutStale = true;
    keepAnchor();
    if (selected) revealRecord(selected.index);
    schedule();
  }

  // The query.
  function readQuery(): HistoryQuery {
    return { text: search.value, site: site.value || null, since: since.value || null, until: until.value || null };
  }

  function isFiltered(): boolean {
    const query = pages.query;
    return query.text !== '' || query.site !== null || query.since !== null || query.until !== null;
  }

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  function applyQuery(): void {
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = null;
    const query = readQuery();
    const previous = pages.query;
    if (JSON.stringify(query) === JSON.stringify(previous)) return;
    selected = null;
    anchor = null;
    scroller.scrollTop = 0;
    resetRows();
    missing.newSearch();
    pages.setQuery(query);
  }

  async function loadSites(): Promise<void> {
    try {
      const list = await bridge.sites(SITES_SHOWN);
      const chosen = site.value;
      const options = [new Option('All sites', '')];
      for (const { site: name, count } of list) options.push(new Option(`${name} (${count.toLocaleString()})`, name));
      if (chosen && !list.some((each) => each.site === chosen)) options.push(new Option(chosen, chosen));
      site.replaceChildren(...options);
      site.value = chosen;
    } catch (reason) {
      showError(reason);
    }
  }

  // Selection.
  function selectedEntry(): HistoryEntry | undefined {
    if (!selected) return undefined;
    const entry = pages.entry(selected.index);
    if (entry && (selected.id === null || entry.id === selected.id)) return entry;
    return selected.entry && selected.entry.id === selected.id ? selected.entry : undefined;
  }

  function select(index: number): void {
    const current = currentLayout();
    if (index < 0 || index >= current.length) return;
    const entry = pages.entry(index);
    selected = { index, id: entry?.id ?? null, entry };
    revealRecord(index);
    paintSelection();
    schedule();
  }

  /** Scrolls the least that brings a record's row wholly into view. */
  function revealRecord(index: number): void {
    const current = currentLayout();
    if (index >= current.length) return;
    const place = current.place(index);
    const row = current.row(place.row);
    // A day's first row shows with its heading.
    const previous = place.row > 0 ? current.row(place.row - 1) : null;
    const top = previous?.kind === 'heading' ? previous.top : row.top;
    const bottom = row.top + row.height;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight;
  }

  // Actions.
  async function run(action: (entry: HistoryEntry) => Promise<unknown>): Promise<void> {
    const entry = selectedEntry();
    if (!entry) return;
    try {
      await action(entry);
    } catch (reason) {
      showError(reason);
    }
  }

  const openSelected = () =>
    run(async (entry) => {
      await bridge.open(entry.id);
    });

  const removeSelected = () =>
    run(async (entry) => {
      const { removed, undo: token } = await bridge.remove([entry.id]);
      pages.drop([entry.id]);
      missing.forget([entry.id]);
      if (selected) {
        selected.id = null;
        selected.entry = undefined;
      }
      undo.make({ token, removed });
      showMessage(removedText(removed), 'undo');
      schedule();
    });

  async function undoRemoval(): Promise<void> {
    const token = undo.take();
    if (token === null) return;
    hideMessage();
    try {
      showMessage(restoredText(await bridge.undo(token)), 'info');
      await pages.refresh();
    } catch (reason) {
      showError(reason);
    }
  }

  async function removeMissing(): Promise<void> {
    try {
      const { count } = await bridge.countMissing();
      if (count === 0) {
        showMessage('No records whose files are gone.', 'info');
        return;
      }
      question.textContent = `Remove ${countText(count, 'record', 'records')} whose ${count === 1 ? 'file is' : 'files are'} gone?`;
      dialog.showModal();
      confirmButton.focus();
      const confirmed = await new Promise<boolean>((resolve) => {
        const answer = (value: boolean) => () => {
          cancelButton.onclick = null;
          confirmButton.onclick = null;
          dialog.onclose = null;
          if (dialog.open) dialog.close();
          resolve(value);
        };
        cancelButton.onclick = answer(false);
        confirmButton.onclick = answer(true);
        dialog.onclose = answer(false);
      });
      if (!confirmed) return;
      const { removed } = await bridge.removeMissing();
      showMessage(removedText(removed), 'info');
      missing.clear();
      selected = null;
      anchor = null;
      scroller.scrollTop = 0;
      resetRows();
      pages.reload();
    } catch (reason) {
      showError(reason);
    }
  }

  const movedFiles = new MovedFilesWatch(
    bridge,
    (progress) => {
      const text = movedFilesText(progress);
      moved.hidden = text === null;
      movedText.textContent = text ?? '';
      const fraction = movedFilesFraction(progress);
      if (fraction === null) movedBar.removeAttribute('value');
      else movedBar.value = fraction;
      movedBar.hidden = progress.phase !== 'searching';
      stopMovedButton.hidden = progress.phase !== 'searching';
      dismissMoved.hidden = isUnderWay(progress);
      findMovedButton.disabled = isUnderWay(progress);
      if (progress.phase === 'done' && progress.linked > 0) {
        // Files found where records had lost them: what was found missing is asked again.
        missing.reset();
        markMissing();
        schedule();
      }
    },
    showError,
  );

  // Wiring.
  search.addEventListener('input', () => {
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = setTimeout(applyQuery, SEARCH_DELAY_MS);
  });
  for (const field of [site, since, until]) field.addEventListener('change', applyQuery);
  gridButton.addEventListener('click', () => setMode('grid'));
  listButton.addEventListener('click', () => setMode('list'));

  scroller.addEventListener('scroll', () => {
    thumbnails.moved(Math.abs(scroller.scrollTop - lastScrollTop), scroller.clientHeight);
    lastScrollTop = scroller.scrollTop;
    takeAnchor();
    schedule();
  });
  new ResizeObserver(() => {
    layoutStale = true;
    if (metrics().columns !== layout?.columns) resetRows();
    keepAnchor();
    schedule();
  }).observe(scroller);

  content.addEventListener('click', (event) => {
    const cell = (event.target as Element).closest<HTMLElement>('.hx-record[data-index]');
    if (!cell) return;
    select(Number(cell.dataset.index));
    scroller.focus({ preventScroll: true });
  });
  content.addEventListener('dblclick', (event) => {
    if ((event.target as Element).closest('.hx-record[data-index]')) void openSelected();
  });

  const MOVES: Record<string, Move> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down', Home: 'home' };
  scroller.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const move = MOVES[event.key];
    if (move) {
      event.preventDefault();
      const current = currentLayout();
      if (mode === 'list' && (move === 'left' || move === 'right')) return;
      select(selected ? current.move(selected.index, move) : 0);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      void openSelected();
    } else if (event.key === 'Delete') {
      event.preventDefault();
      void removeSelected();
    }
  });

  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f') {
      event.preventDefault();
      search.focus();
      search.select();
    } else if (event.key === 'Escape' && !dialog.open && search.value !== '') {
      event.preventDefault();
      search.value = '';
      applyQuery();
    }
  });

  openButton.addEventListener('click', () => void openSelected());
  showButton.addEventListener('click', () =>
    void run(async (entry) => {
      await bridge.show(entry.id);
    }),
  );
  copyButton.addEventListener('click', () =>
    void run(async (entry) => {
      await copyText(entry.url);
      showMessage('Copied the URL.', 'info');
    }),
  );
  removeButton.addEventListener('click', () => void removeSelected());
  removeMissingButton.addEventListener('click', () => void removeMissing());
  findMovedButton.addEventListener('click', () => void movedFiles.start());
  stopMovedButton.addEventListener('click', () => void movedFiles.stop());
  dismissMoved.addEventListener('click', () => {
    moved.hidden = true;
  });
  undoButton.addEventListener('click', () => void undoRemoval());
  dismiss.addEventListener('click', () => {
    undo.cancel();
    hideMessage();
  });

  let changedTimer: ReturnType<typeof setTimeout> | null = null;
  bridge.onChanged(() => {
    if (changedTimer !== null) return;
    changedTimer = setTimeout(() => {
      changedTimer = null;
      void pages.refresh();
      void loadSites();
    }, CHANGED_DELAY_MS);
  });

  setMode(mode);
  pages.setQuery(NO_QUERY);
  void loadSites();
  void movedFiles.resume();
}
