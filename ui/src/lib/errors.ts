import type { CommandError } from './types';

// A command's own failure is an object with "kind" and "message"; framework failures are plain text.
export function isCommandError(value: unknown): value is CommandError {
  return typeof value === 'object' && value !== null && 'kind' in value && 'message' in value;
}

export function isKind(value: unknown, kind: string): boolean {
  return isCommandError(value) && value.kind === kind;
}

// What a view shows for a failure: the message of a command error or script error, else the value as text.
export function errorText(value: unknown): string {
  if (isCommandError(value)) return String(value.message);
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  try {
    return String(value);
  } catch {
    return 'unknown error';
  }
}
