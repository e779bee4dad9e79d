// The Linux window has no frame: the page's drag region stands in for a title bar. A single primary
// press there asks the window host to watch the pointer; a move with the button still down then
// moves the window, and a press without a move stays a click. A browser window keeps its own frame
// and offers no such host.

/** Elements whose computed value of this custom property is "drag" belong to the drag region. */
export const DRAG_PROPERTY = '--varnelo-drag';

interface WindowHost {
  postMessage(message: 'drag-press'): unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { varneloWindow?: WindowHost } };
  }
}

function inDragRegion(target: EventTarget | null): boolean {
  // Some engines report the text node under the pointer as the target.
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return element !== null && getComputedStyle(element).getPropertyValue(DRAG_PROPERTY).trim() === 'drag';
}

/** Starts forwarding presses in the drag region, if the window host listens for them. */
export function forwardDragPresses(): void {
  const host = window.webkit?.messageHandlers?.varneloWindow;
  if (!host) return;
  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button === 0 && event.detail === 1 && inDragRegion(event.target)) host.postMessage('drag-press');
    },
    true,
  );
}
