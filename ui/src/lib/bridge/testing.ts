// Test helper: a fake shell behind the real WebKit bridge, fresh for each test.
import { installFakeShell, type FakeScript, type FakeShell } from './fake';
import { resetBridge } from './index';
import { createWebkitTransport } from './webkit';

export function useFakeShell(script: FakeScript = {}): FakeShell {
  const host: Record<string, unknown> = {};
  const fake = installFakeShell(host, script);
  resetBridge(createWebkitTransport(host));
  return fake;
}

/** Lets every reply already due arrive (the fake answers on a zero timer). */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
