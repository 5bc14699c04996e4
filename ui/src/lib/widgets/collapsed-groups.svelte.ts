// The collapsed division groups of one list. Every group starts collapsed each
// time the list shows another subject (a tool, a project, a team); while the
// subject stays, the groups stay as the user left them, and groups that come
// later start open.
export class CollapsedGroups {
  #collapsed = $state.raw<ReadonlySet<string>>(new Set());
  #subject: unknown = undefined;
  #started = false;

  /**
   * Collapses every group of `slugs` when `subject` differs from the one they
   * were last collapsed for. A subject without groups waits until it has some.
   */
  startWith(subject: unknown, slugs: readonly string[]): void {
    if (slugs.length === 0 || (this.#started && Object.is(subject, this.#subject))) return;
    this.#started = true;
    this.#subject = subject;
    this.#collapsed = new Set(slugs);
  }

  isOpen(slug: string): boolean {
    return !this.#collapsed.has(slug);
  }

  toggle(slug: string): void {
    const next = new Set(this.#collapsed);
    if (!next.delete(slug)) next.add(slug);
    this.#collapsed = next;
  }

  /** True when every one of `slugs` is collapsed (and for none). */
  allCollapsed(slugs: readonly string[]): boolean {
    return slugs.every((slug) => this.#collapsed.has(slug));
  }

  /** Opens every group when all of `slugs` are collapsed, else collapses them all. */
  toggleAll(slugs: readonly string[]): void {
    this.#collapsed = this.allCollapsed(slugs) ? new Set() : new Set(slugs);
  }
}
