// The page's only road to the back end and the desktop. Stores and views use these
// helpers; nothing else touches the shell's message handler.
import type { CommandArgs, CommandName, CommandResult } from './commands';
import type { BridgeEvent, EventHandler, Transport } from './transport';
import { createWebkitTransport } from './webkit';
import type { AppError } from './types';

export type { CommandName, CommandArgs, CommandResult } from './commands';
export type { BridgeEvent, EventHandler, Transport } from './transport';
export * from './types';

let transport: Transport | null = null;

function bridge(): Transport {
  transport ??= createWebkitTransport(globalThis as never);
  return transport;
}

/** Starts the bridge now, so that events sent early find the page's receiver. */
export function connectBridge(): void {
  bridge();
}

/** Drops the current bridge; the next call connects afresh (tests use this). */
export function resetBridge(next: Transport | null = null): void {
  transport = next;
}

// Commands whose arguments are all optional may be called without an object.
type ArgsParam<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/**
 * Calls a back-end command. A call without arguments still sends an empty object.
 * No time-out, no retry: the answer or the failure value comes back unchanged.
 */
export function invoke<C extends CommandName>(command: C, ...rest: ArgsParam<C>): Promise<CommandResult<C>> {
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  return bridge().invoke(command, args) as Promise<CommandResult<C>>;
}

/** The events the shell sends to the page, with their payloads. */
export interface EventMap {
  'menu:settings': null;
  'menu:about': null;
}
export type EventName = keyof EventMap;

/** Subscribes to a shell event; resolves, once registered, with the operation that ends it. */
export function subscribeEvent<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<EventMap[E]>) => void
): Promise<() => Promise<void>> {
  return bridge().listen(event, handler as EventHandler);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: a path, a list of paths, or null when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return (await bridge().shell('dialog.open', { ...options })) as string | string[] | null;
}

/** The native save dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return (await bridge().shell('dialog.save', { ...options })) as string | null;
}

/** Hands an address to the desktop's opener; failures are the caller's to report. */
export async function openWithShell(url: string): Promise<void> {
  await bridge().shell('opener.open', { url });
}

export async function startDragging(event?: { screenX: number; screenY: number }): Promise<void> {
  await bridge().shell('window.startDragging', {
    button: 1,
    screenX: event?.screenX ?? 0,
    screenY: event?.screenY ?? 0
  });
}

export async function toggleMaximize(): Promise<void> {
  await bridge().shell('window.toggleMaximize', {});
}

export { BackendError, isAppError, formatAppError, errorText } from './errors';
export type { BackendErrorCode, ShellRefusalCode } from './errors';
export type { AppError };
