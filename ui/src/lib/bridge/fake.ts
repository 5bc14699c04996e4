// A stand-in for the desktop shell's message handler, used by the unit tests and
// injected into the built page by the browser tests. It speaks the same protocol
// as the real shell, so the page's WebKit bridge runs unchanged on top of it.
//
// installFakeShell must stay self-contained (no imports, no outer names): the
// browser tests hand its source text to the page as an init script.

export type FakeReply =
  { value: unknown } | { error: unknown } | { hold: true } | ((args: Record<string, unknown>) => unknown);

export interface FakeScript {
  /** Replies per command; a list is used in order and its last entry repeats. */
  replies?: Record<string, FakeReply | FakeReply[]>;
  /** Replies per shell service ("dialog.open", ...), same form. */
  shell?: Record<string, FakeReply | FakeReply[]>;
}

export interface FakeCall {
  kind: 'invoke' | 'shell';
  name: string;
  args: Record<string, unknown>;
  id: number;
}

export interface FakeShell {
  calls: FakeCall[];
  /** Names of the calls still waiting for a held reply, oldest first. */
  held(): string[];
  /** Answers the oldest held call of that name; false when none is held. */
  release(name: string, reply?: { value: unknown } | { error: unknown }): boolean;
  /** Replaces the scripted reply of a command (or, with "shell:" before the name, a service). */
  script(name: string, reply: FakeReply | FakeReply[]): void;
  /** Sends an event to the page as the shell would. */
  emit(event: string, payload?: unknown): void;
  /** Names of the commands called so far, in order. */
  commandNames(): string[];
}

export function installFakeShell(host: Record<string, any>, script: FakeScript = {}): FakeShell {
  const commandReplies: Record<string, any> = { ...(script.replies ?? {}) };
  const shellReplies: Record<string, any> = { ...(script.shell ?? {}) };
  const used: Record<string, number> = {};
  const pending: { name: string; resolve: (envelope: unknown) => void; args: any }[] = [];
  const calls: FakeCall[] = [];
  let listenerId = 0;
  let eventId = 0;

  function pick(table: Record<string, any>, key: string): any {
    const entry = table[key];
    if (!Array.isArray(entry)) return entry;
    const index = used[key] ?? 0;
    used[key] = index + 1;
    return entry[Math.min(index, entry.length - 1)];
  }

  function envelopeOf(reply: any, args: any): unknown {
    if (typeof reply === 'function') {
      try {
        const value = reply(args);
        if (value && typeof value === 'object' && ('value' in value || 'error' in value)) {
          return envelopeOf(value, args);
        }
        return { ok: true, value: value ?? null };
      } catch (error) {
        return { ok: false, error: error instanceof Error ? error.message : error };
      }
    }
    if (reply && 'error' in reply) return { ok: false, error: reply.error };
    return { ok: true, value: reply?.value ?? null };
  }

  function defaultShell(op: string, args: any): unknown {
    if (op === 'event.listen') return { ok: true, value: ++listenerId };
    if (
      [
        'event.unlisten',
        'dialog.open',
        'dialog.save',
        'opener.open',
        'window.startDragging',
        'window.toggleMaximize'
      ].includes(op)
    ) {
      return { ok: true, value: null };
    }
    return { ok: false, error: `Command ${op} not allowed by ACL` };
  }

  function postMessage(message: any): Promise<unknown> {
    const kind = message?.kind;
    const name = kind === 'invoke' ? message.cmd : message.op;
    const args = JSON.parse(JSON.stringify(message?.args ?? {}));
    calls.push({ kind, name, args, id: message?.id });
    return new Promise((resolve) => {
      const key = kind === 'invoke' ? name : `shell:${name}`;
      const reply = kind === 'invoke' ? pick(commandReplies, name) : pick(shellReplies, name);
      if (reply && typeof reply === 'object' && reply.hold) {
        pending.push({ name: key, resolve, args });
        return;
      }
      let envelope: unknown;
      if (reply !== undefined) envelope = envelopeOf(reply, args);
      else if (kind === 'invoke') envelope = { ok: false, error: `Command ${name} not found` };
      else envelope = defaultShell(name, args);
      // Real replies cross a process boundary: never answer synchronously.
      setTimeout(() => resolve(JSON.parse(JSON.stringify(envelope))), 0);
    });
  }

  const fake: FakeShell = {
    calls,
    held: () => pending.map((entry) => entry.name),
    release(name, reply) {
      const index = pending.findIndex((entry) => entry.name === name);
      if (index < 0) return false;
      const [entry] = pending.splice(index, 1);
      entry.resolve(JSON.parse(JSON.stringify(envelopeOf(reply ?? { value: null }, entry.args))));
      return true;
    },
    script(name, reply) {
      if (name.startsWith('shell:')) shellReplies[name.slice(6)] = reply;
      else commandReplies[name] = reply;
      delete used[name.startsWith('shell:') ? name.slice(6) : name];
    },
    emit(event, payload = null) {
      const emitter = host.__duzoza_emit;
      if (typeof emitter === 'function') emitter(event, payload, ++eventId);
    },
    commandNames: () => calls.filter((call) => call.kind === 'invoke').map((call) => call.name)
  };

  host.webkit = { messageHandlers: { duzoza: { postMessage } } };
  host.__duzozaFake = fake;
  return fake;
}
