// Short notices in the window's corner. Errors stay until closed; the others go by
// themselves.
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

const LIFETIME: Record<NoticeKind, number | null> = { success: 4000, info: 4000, warning: 7000, error: null };

export class Toasts {
  items = $state<Notice[]>([]);
  #nextId = 1;

  push(kind: NoticeKind, title: string, body?: string, action?: NoticeAction): number {
    const id = this.#nextId++;
    this.items.push({ id, kind, title, body, action });
    const lifetime = LIFETIME[kind];
    if (lifetime !== null) setTimeout(() => this.dismiss(id), lifetime);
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
    const index = this.items.findIndex((notice) => notice.id === id);
    if (index >= 0) this.items.splice(index, 1);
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
}

export const toasts = new Toasts();
