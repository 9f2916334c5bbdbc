import { describe, expect, it } from 'vitest';
import { errorText, isCommandError, isKind } from '../../src/lib/errors';

describe('errorText', () => {
  it.each([
    ['a command error', { kind: 'setup', message: 'choose a mods folder first' }, 'choose a mods folder first'],
    ['a command error with an empty message', { kind: 'error', message: '' }, ''],
    ['a script error', new TypeError('x is not a function'), 'x is not a function'],
    ['a framework text', 'invalid args `url` for command `check_url`: command check_url missing required key url', 'invalid args `url` for command `check_url`: command check_url missing required key url'],
    ['a number', 404, '404'],
    ['null', null, 'null'],
  ])('%s', (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('command errors', () => {
  it.each([
    [{ kind: 'unauthorized', message: 'sign in first' }, true],
    [{ kind: 'cancelled' }, false],
    [{ message: 'no kind' }, false],
    ['unauthorized', false],
    [null, false],
  ])('%j is a command error: %s', (value, expected) => {
    expect(isCommandError(value)).toBe(expected);
  });

  it('tells the kinds apart', () => {
    expect(isKind({ kind: 'cancelled', message: 'cancelled' }, 'cancelled')).toBe(true);
    expect(isKind({ kind: 'error', message: 'cancelled' }, 'cancelled')).toBe(false);
    expect(isKind('cancelled', 'cancelled')).toBe(false);
  });
});
