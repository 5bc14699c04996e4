import { describe, expect, it } from 'vitest';
import { countdown } from './countdown';

describe('sign-in countdown', () => {
  it.each([
    [900_000, { total: 900, minutes: 15, seconds: 0 }],
    [899_001, { total: 899, minutes: 14, seconds: 59 }],
    [65_999, { total: 65, minutes: 1, seconds: 5 }],
    [999, { total: 0, minutes: 0, seconds: 0 }],
    // Past the expiry it stays at 0m 0s.
    [-5000, { total: 0, minutes: 0, seconds: 0 }]
  ])('with %i ms left reads %j', (left, expected) => {
    expect(countdown(1_000_000 + left, 1_000_000)).toEqual(expected);
  });
});
