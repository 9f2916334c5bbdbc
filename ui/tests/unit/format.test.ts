import { afterEach, describe, expect, it } from 'vitest';
import { clockTime, formatRate, formatSize, formatTimeLeft, weekday } from '../../src/lib/format';

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;
const TiB = 1024 * GiB;

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [3 * MiB, '3.0 MB'],
    [1.5 * GiB, '1.5 GB'],
    [2 * TiB, '2.0 TB'],
    [5000 * TiB, '5000.0 TB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatRate', () => {
  it.each([
    [0, '0 B/s'],
    [1536, '1.5 KB/s'],
    [12.5 * MiB, '12.5 MB/s'],
  ])('%d bytes a second show as %s', (rate, text) => {
    expect(formatRate(rate)).toBe(text);
  });
});

describe('formatTimeLeft', () => {
  it.each([
    [0, '0 s'],
    [0.1, '1 s'],
    [59, '59 s'],
    [59.2, '60 s'],
    [60, '1 min'],
    [61, '2 min'],
    [3599, '60 min'],
    [3600, '1.0 h'],
    [5400, '1.5 h'],
    [36000, '10.0 h'],
  ])('%d seconds show as %s', (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});

describe('clockTime', () => {
  it.each([
    ['2026-01-12T19:00:00Z', 'Europe/London', '7pm'],
    ['2026-01-12T19:30:00Z', 'Europe/London', '7:30pm'],
    ['2026-01-12T00:30:00Z', 'Europe/London', '12:30am'],
    ['2026-01-12T12:00:00Z', 'Europe/London', '12 noon'],
    ['2026-01-12T00:00:00Z', 'Europe/London', '12 midnight'],
    ['2026-01-12T12:05:00Z', 'Europe/London', '12:05pm'],
    ['2026-01-12T09:05:00Z', 'Europe/London', '9:05am'],
    ['2026-01-12T23:59:00Z', 'Europe/London', '11:59pm'],
    ['2026-07-12T19:00:00Z', 'Europe/London', '8pm'],
    ['2026-01-12T19:00:00Z', 'Europe/Helsinki', '9pm'],
    ['2026-01-12T19:00:00Z', 'America/New_York', '2pm'],
    ['2026-01-12T19:00:00Z', 'America/Chicago', '1pm'],
    ['2026-01-12T19:00:00Z', 'America/Los_Angeles', '11am'],
    ['2026-01-12T22:00:00Z', 'Europe/Helsinki', '12 midnight'],
    ['2026-01-12T20:45:00+01:00', 'Europe/London', '7:45pm'],
  ])('%s in %s is %s', (instant, zone, text) => {
    expect(clockTime(instant, zone)).toBe(text);
  });

  it('takes dates and milliseconds as well as texts', () => {
    const at = Date.UTC(2026, 0, 12, 7, 15);
    expect(clockTime(at, 'UTC')).toBe('7:15am');
    expect(clockTime(new Date(at), 'UTC')).toBe('7:15am');
  });

  describe("in the player's own zone", () => {
    const saved = process.env.TZ;
    afterEach(() => {
      process.env.TZ = saved;
    });

    it('uses the zone of the machine when none is named', () => {
      process.env.TZ = 'America/Chicago';
      expect(clockTime('2026-01-12T19:00:00Z')).toBe('1pm');
      process.env.TZ = 'Asia/Kolkata';
      expect(clockTime('2026-01-12T19:00:00Z')).toBe('12:30am');
    });
  });
});

describe('weekday', () => {
  it.each([
    ['2026-01-11T19:00:00Z', 'Europe/London', 'Sun'],
    ['2026-01-11T23:00:00Z', 'Europe/London', 'Sun'],
    ['2026-01-11T23:00:00Z', 'Europe/Helsinki', 'Mon'],
    ['2026-01-12T03:00:00Z', 'America/Los_Angeles', 'Sun'],
    ['2026-01-16T12:00:00Z', 'America/New_York', 'Fri'],
  ])('%s in %s is %s', (instant, zone, text) => {
    expect(weekday(instant, zone)).toBe(text);
  });
});
