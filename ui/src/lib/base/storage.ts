// Local storage behind failure guards: a failed read yields null, a failed write is
// ignored and the value in memory stands.
import type { StorageKey } from './storage-keys';

export function readKey(key: StorageKey): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: StorageKey, value: string): boolean {
  try {
    globalThis.localStorage?.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: StorageKey): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // Nothing to do: the stale text is ignored on the next read anyway.
  }
}

/** The text elements of a stored JSON array, in order; null when nothing usable is stored. */
export function readTextList(key: StorageKey): string[] | null {
  try {
    const value = JSON.parse(readKey(key) ?? 'null');
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : null;
  } catch {
    return null;
  }
}

/**
 * One preference under one key: how its stored text reads back and how a value is
 * written. `load` answers undefined when nothing is stored or the text is refused;
 * it never writes back.
 */
export interface Preference<T> {
  load(): T | undefined;
  save(value: T): void;
}

export function preference<T>(
  key: StorageKey,
  read: (text: string) => T | undefined,
  write: (value: T) => string = String
): Preference<T> {
  return {
    load() {
      const text = readKey(key);
      return text === null ? undefined : read(text);
    },
    save(value) {
      writeKey(key, write(value));
    }
  };
}

/** A reader that accepts exactly one of the given texts. */
export function oneOf<T extends string>(values: readonly T[]): (text: string) => T | undefined {
  return (text) => ((values as readonly string[]).includes(text) ? (text as T) : undefined);
}
