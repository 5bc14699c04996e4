// The title bar's drag region. The page decides, from the press and the element
// marks, whether a press moves the window; the shell only carries out the move.
import { startDragging, toggleMaximize } from './index';

export const DRAG_ATTRIBUTE = 'data-duzoza-drag-region';
const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function isClickable(element: Element): boolean {
  if (CLICKABLE_TAGS.has(element.tagName)) return true;
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  const tabIndex = element.getAttribute('tabindex');
  if (tabIndex !== null && tabIndex !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && CLICKABLE_ROLES.has(role);
}

/** Whether a press on this element should move the window. */
export function pressDrags(pressed: Element): boolean {
  for (let element: Element | null = pressed; element; element = element.parentElement) {
    const mark = element.getAttribute(DRAG_ATTRIBUTE);
    if (mark === null) {
      if (isClickable(element)) return false;
      continue;
    }
    if (mark === 'false') return false;
    if (mark === 'deep') return true;
    return element === pressed;
  }
  return false;
}

/** Installs the press watcher on the document; answers the operation that removes it. */
export function watchDragRegions(target: Document = document): () => void {
  const onPress = (event: MouseEvent) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!(event.target instanceof Element) || !pressDrags(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    const done = event.detail === 1 ? startDragging(event) : toggleMaximize();
    done.catch(() => {});
  };
  target.addEventListener('mousedown', onPress, true);
  return () => target.removeEventListener('mousedown', onPress, true);
}
