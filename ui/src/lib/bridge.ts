// The page's only contact with the core. Everything else in the page goes through here.
//
// The desktop shell gives the page `window.__ORVEX__` (see NativeChannel). Replies and event
// payloads travel as JSON text and are parsed here, so a record with a repeated key keeps the
// later value, as the core's readers do.

export type Unlisten = () => void;

export interface NativeChannel {
  // Resolves with the reply's JSON text; rejects with the command error object (or its JSON
  // text) or with the framework's plain text.
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  // Calls `handler` with each payload's JSON text; resolves with a function that stops listening.
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> | Unlisten;
}

declare global {
  interface Window {
    __ORVEX__?: NativeChannel;
  }
}

function channel(): NativeChannel {
  const found = (globalThis as { __ORVEX__?: NativeChannel }).__ORVEX__;
  if (!found) throw new Error('the launcher window is not available');
  return found;
}

function parseText(value: unknown): unknown {
  if (typeof value !== 'string') return value ?? null;
  if (value === '') return null;
  return JSON.parse(value);
}

function failure(reason: unknown): unknown {
  if (typeof reason === 'string' && reason.startsWith('{')) {
    try {
      const parsed: unknown = JSON.parse(reason);
      if (typeof parsed === 'object' && parsed !== null && 'kind' in parsed) return parsed;
    } catch {
      // Not JSON after all: a plain framework text.
    }
  }
  return reason;
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let reply: unknown;
  try {
    reply = await channel().invoke(name, args);
  } catch (reason) {
    throw failure(reason);
  }
  return parseText(reply) as T;
}

export async function listen<T = unknown>(event: string, fn: (payload: T) => void): Promise<Unlisten> {
  return await channel().listen(event, (payload) => {
    let value: unknown;
    try {
      value = parseText(payload);
    } catch {
      return;
    }
    fn(value as T);
  });
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface ChooserOptions {
  directory: boolean;
  title: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

// The native file or folder chooser: the chosen path, or null when nothing usable was chosen.
export async function choosePath(options: ChooserOptions): Promise<string | null> {
  const request: Record<string, unknown> = { directory: options.directory, title: options.title };
  if (options.defaultPath) request.defaultPath = options.defaultPath;
  if (options.filters) request.filters = options.filters;
  const picked = await invoke<unknown>('plugin:dialog|open', { options: request });
  return typeof picked === 'string' ? picked : null;
}
