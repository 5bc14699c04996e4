// Short notices in the window's corner. Errors stay until closed; the others go by
// themselves, a notice with an action no sooner than ACTION_LIFETIME_MS, so that
// there is time to reach its button. A notice the pointer rests on or that holds
// the focus waits: its time runs on only once both have left it.
export type NoticeKind = 'success' | 'info' | 'warning' | 'error';

export interface NoticeAction {
  label: string;
  onClick: () => unknown | Promise<unknown>;
}

export interface Notice {
  id: number;
  kind: NoticeKind;
  title: string;
  body?: string;
  action?: NoticeAction;
}

/** What keeps a notice from going: the pointer on it, or the focus in it. */
export type NoticeHold = 'pointer' | 'focus';

const LIFETIME: Record<NoticeKind, number | null> = { success: 4000, info: 4000, warning: 7000, error: null };
export const ACTION_LIFETIME_MS = 10_000;
/** Left to read once the pointer and the focus have gone, however little of its time was left. */
export const RESUMED_MIN_MS = 2000;

interface Countdown {
  remaining: number;
  startedAt: number;
  timer: ReturnType<typeof setTimeout> | null;
  holds: Set<NoticeHold>;
}

export class Toasts {
  items = $state<Notice[]>([]);
  #nextId = 1;
  #countdowns = new Map<number, Countdown>();

  push(kind: NoticeKind, title: string, body?: string, action?: NoticeAction): number {
    const id = this.#nextId++;
    this.items.push({ id, kind, title, body, action });
    const lifetime = LIFETIME[kind];
    if (lifetime !== null) {
      const countdown: Countdown = { remaining: 0, startedAt: 0, timer: null, holds: new Set() };
      this.#countdowns.set(id, countdown);
      this.#run(id, countdown, action ? Math.max(lifetime, ACTION_LIFETIME_MS) : lifetime);
    }
    return id;
  }

  success(title: string, body?: string, action?: NoticeAction) {
    return this.push('success', title, body, action);
  }
  info(title: string, body?: string, action?: NoticeAction) {
    return this.push('info', title, body, action);
  }
  warning(title: string, body?: string, action?: NoticeAction) {
    return this.push('warning', title, body, action);
  }
  error(title: string, body?: string, action?: NoticeAction) {
    return this.push('error', title, body, action);
  }

  dismiss(id: number): void {
    const countdown = this.#countdowns.get(id);
    if (countdown?.timer) clearTimeout(countdown.timer);
    this.#countdowns.delete(id);
    const index = this.items.findIndex((notice) => notice.id === id);
    if (index >= 0) this.items.splice(index, 1);
  }

  /** Stops the notice's time while the pointer is on it or the focus in it. */
  hold(id: number, reason: NoticeHold): void {
    const countdown = this.#countdowns.get(id);
    if (!countdown) return;
    if (countdown.holds.size === 0 && countdown.timer) {
      clearTimeout(countdown.timer);
      countdown.timer = null;
      countdown.remaining -= Date.now() - countdown.startedAt;
    }
    countdown.holds.add(reason);
  }

  /** Lets the time run on once nothing holds the notice any more. */
  release(id: number, reason: NoticeHold): void {
    const countdown = this.#countdowns.get(id);
    if (!countdown || !countdown.holds.delete(reason) || countdown.holds.size > 0) return;
    this.#run(id, countdown, Math.max(countdown.remaining, RESUMED_MIN_MS));
  }

  /** Runs the notice's action, then removes the notice whether the action worked or not. */
  async invokeAction(id: number): Promise<void> {
    const notice = this.items.find((item) => item.id === id);
    if (!notice?.action) return;
    try {
      await notice.action.onClick();
    } finally {
      this.dismiss(id);
    }
  }

  #run(id: number, countdown: Countdown, ms: number): void {
    countdown.remaining = ms;
    countdown.startedAt = Date.now();
    countdown.timer = setTimeout(() => this.dismiss(id), ms);
  }
}

export const toasts = new Toasts();
