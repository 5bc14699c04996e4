// The back end answers from worker threads, so two requests for the same thing may
// answer in either order. Numbering them as they are sent lets a store keep the
// answer of the newest request it has taken and drop an older one that comes late.
export class ReplyOrder {
  #sent = 0;
  #taken = 0;

  /** The number of a request about to be sent. */
  send(): number {
    this.#sent += 1;
    return this.#sent;
  }

  /** Whether no request was sent after `ticket`. */
  isLatest(ticket: number): boolean {
    return ticket === this.#sent;
  }

  /** Whether the answer to `ticket` may be shown: false once a later request's answer was taken. */
  take(ticket: number): boolean {
    if (ticket < this.#taken) return false;
    this.#taken = ticket;
    return true;
  }
}
