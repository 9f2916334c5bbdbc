import { beforeEach, describe, expect, it } from 'vitest';
import { errorEventText, installErrorReports, rejectionText } from '../../src/lib/report';
import { fakeCore, settle, type FakeCore } from './helpers';

describe('errorEventText', () => {
  it('gives the message, a newline and the stack of an error object', () => {
    const error = new Error('boom');
    error.stack = 'Error: boom\n    at f (index.js:1:2)';
    expect(errorEventText({ error, message: 'Uncaught Error: boom' })).toBe('boom\nError: boom\n    at f (index.js:1:2)');
  });

  it('leaves the stack empty when the error has none', () => {
    expect(errorEventText({ error: { message: 'odd' } })).toBe('odd\n');
  });

  it("gives the event's message without an error object", () => {
    expect(errorEventText({ error: null, message: 'Script error.' })).toBe('Script error.');
  });
});

describe('rejectionText', () => {
  it.each([
    ['a command error', { kind: 'error', message: 'x' }, null],
    ['any object with a kind', { kind: 'setup' }, null],
    ['a framework text', 'Command nope not found', 'Command nope not found'],
    ['an error', new TypeError('x is undefined'), 'TypeError: x is undefined'],
    ['a number', 7, '7'],
  ])('%s', (_name, reason, text) => {
    expect(rejectionText(reason)).toBe(text);
  });
});

describe('installErrorReports', () => {
  let core: FakeCore;
  let target: EventTarget;

  beforeEach(() => {
    core = fakeCore();
    target = new EventTarget();
    installErrorReports(target as unknown as Window);
  });

  function event(type: string, fields: Record<string, unknown>): Event {
    return Object.assign(new Event(type), fields);
  }

  it('sends script errors and unhandled rejections to log_ui_error, but not command errors', async () => {
    core.script('log_ui_error', { ok: null });
    const error = new Error('boom');
    error.stack = 'stack here';
    target.dispatchEvent(event('error', { error, message: 'Uncaught Error: boom' }));
    target.dispatchEvent(event('unhandledrejection', { reason: { kind: 'error', message: 'handled elsewhere' } }));
    target.dispatchEvent(event('unhandledrejection', { reason: 'Command x not found' }));
    await settle();
    expect(core.calls('log_ui_error').map((c) => c.args)).toEqual([
      { message: 'boom\nstack here' },
      { message: 'Command x not found' },
    ]);
  });

  it('ignores a failing log_ui_error', async () => {
    core.script('log_ui_error', { fail: 'Command log_ui_error not found' });
    target.dispatchEvent(event('error', { error: null, message: 'x' }));
    await settle();
    expect(core.calls('log_ui_error')).toHaveLength(1);
  });
});
