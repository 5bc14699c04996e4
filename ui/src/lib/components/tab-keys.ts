// Keys of a tab list, the usual pattern: the arrow keys move to the previous or
// next tab (round the ends), Home and End to the first and last, and the tab
// reached is chosen at once (its click runs). Only the chosen tab is in the Tab
// order; the list's own markup gives it tabindex 0 and the others -1.
import { listen, paramAction } from '$lib/components/action';

export interface TabKeysOptions {
  orientation?: 'horizontal' | 'vertical';
}

export function tabKeys(list: HTMLElement, options: TabKeysOptions = {}) {
  return paramAction<TabKeysOptions | undefined>(options, (given) =>
    listen(list, 'keydown', (event) => {
      const orientation = given()?.orientation ?? 'horizontal';
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      const tabs = [...list.querySelectorAll<HTMLElement>('[role=tab]')].filter(
        (tab) => !tab.matches(':disabled') && tab.closest('[role=tablist]') === list
      );
      const current = tabs.findIndex((tab) => tab === event.target);
      if (current < 0) return;
      const previous = orientation === 'horizontal' ? 'ArrowLeft' : 'ArrowUp';
      const next = orientation === 'horizontal' ? 'ArrowRight' : 'ArrowDown';
      let target: number;
      if (event.key === previous) target = (current - 1 + tabs.length) % tabs.length;
      else if (event.key === next) target = (current + 1) % tabs.length;
      else if (event.key === 'Home') target = 0;
      else if (event.key === 'End') target = tabs.length - 1;
      else return;
      event.preventDefault();
      const tab = tabs[target];
      tab.focus();
      tab.click();
    })
  );
}
