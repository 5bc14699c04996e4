import { FOCUSABLE_SELECTOR } from './Modal.svelte';

/**
 * Keeps Tab inside an overlay: Tab on its last focusable element goes to the first,
 * Shift+Tab on the first to the last, and a Tab from outside it comes back in.
 * Anywhere else the key does what it always does.
 */
export function wrapTab(event: KeyboardEvent, container: HTMLElement, bringBack = false): void {
  if (event.key !== 'Tab') return;
  const focusable = [...container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)];
  if (focusable.length === 0) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  } else if (bringBack && !container.contains(document.activeElement)) {
    event.preventDefault();
    first.focus();
  }
}
