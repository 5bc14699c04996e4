// The bridge over WebKit's script message handler "duzoza". The page posts
// { kind: 'invoke', cmd, args, id } for a command or { kind: 'shell', op, args, id }
// for a service of the shell, and WebKit hands back a Promise for the shell's reply
// envelope, { ok, value } or { ok, error }, as an object or as its JSON text; events
// arrive through the page global __duzoza_emit(event, payload, id). The shell's side
// of the same messages is src/shell/bridge_messages.hpp.
import { BackendError } from './errors';
import type { EventHandler, ReplyEnvelope, Transport } from './transport';

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

export interface BridgeHost {
  webkit?: { messageHandlers?: { duzoza?: MessageHandler } };
  __duzoza_emit?: (event: string, payload: unknown, id?: number) => void;
}

/** The handler the shell registered, when this page runs inside it. */
export function shellHandler(host: BridgeHost): MessageHandler | undefined {
  return host.webkit?.messageHandlers?.duzoza;
}

function decodeEnvelope(reply: unknown): ReplyEnvelope {
  let value = reply;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return { ok: false, error: `malformed reply from shell: ${(value as string).slice(0, 120)}` };
    }
  }
  if (value !== null && typeof value === 'object' && 'ok' in value) {
    return value as ReplyEnvelope;
  }
  return { ok: false, error: 'malformed reply from shell' };
}

export function createWebkitTransport(host: BridgeHost): Transport {
  let nextId = 1;
  const handlers = new Map<string, Set<EventHandler>>();

  // Events are delivered to every handler of the name; a throwing handler must not
  // keep the others from running.
  host.__duzoza_emit = (event: string, payload: unknown, id = 0) => {
    for (const handler of [...(handlers.get(event) ?? [])]) {
      try {
        handler({ event, id, payload: payload ?? null });
      } catch (error) {
        console.error(error);
      }
    }
  };

  async function post(message: Record<string, unknown>): Promise<unknown> {
    const handler = shellHandler(host);
    if (!handler) throw new BackendError('The desktop shell is not available');
    let reply: unknown;
    try {
      reply = await handler.postMessage({ ...message, id: nextId++ });
    } catch (error) {
      // A rejected reply carries the shell's own text.
      throw BackendError.from(error);
    }
    const envelope = decodeEnvelope(reply);
    if (envelope.ok) return envelope.value ?? null;
    throw BackendError.from(envelope.error);
  }

  return {
    invoke: (cmd, args) => post({ kind: 'invoke', cmd, args }),
    shell: (op, args) => post({ kind: 'shell', op, args }),
    async listen(event, handler) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      let id: unknown;
      try {
        id = await post({ kind: 'shell', op: 'event.listen', args: { event } });
      } catch (error) {
        set.delete(handler);
        throw error;
      }
      return async () => {
        handlers.get(event)?.delete(handler);
        await post({ kind: 'shell', op: 'event.unlisten', args: { event, id } });
      };
    }
  };
}
