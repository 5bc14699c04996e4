// The shape every bridge implementation offers to the helpers in index.ts.

export interface BridgeEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type EventHandler<P = unknown> = (event: BridgeEvent<P>) => void;

export interface Transport {
  /** Calls a back-end command; resolves with its JSON result, rejects with the failure value. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Calls a shell service ("dialog.open", "opener.open", ...). */
  shell(op: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for events of one name; resolves, once registered, with the unsubscribe. */
  listen(event: string, handler: EventHandler): Promise<() => Promise<void>>;
}

/** What the shell answers to every message. */
export type ReplyEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown };
