// What is left of a sign-in code's life, in whole seconds, never below zero.
export function countdown(expiresAt: number, now: number): { total: number; minutes: number; seconds: number } {
  const total = Math.max(0, Math.floor((expiresAt - now) / 1000));
  return { total, minutes: Math.floor(total / 60), seconds: total % 60 };
}
