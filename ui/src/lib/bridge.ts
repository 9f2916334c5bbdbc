// The page's only contact with the core. Everything else in the page goes through here.
//
// The desktop shell gives the page `window.orvexShell` at document start. Its replies and event
// payloads arrive as JSON text and are parsed with JSON.parse, so a record with a repeated key
// (the radio transcripts record) keeps the later value, as the core's readers do.

export type Unlisten = () => void;

interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface ShellChannel {
  // Resolves with the parsed reply; rejects with the command error object or the framework's text.
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<unknown> | void>;
}

declare global {
  interface Window {
    orvexShell?: ShellChannel;
  }
}

function channel(): ShellChannel {
  const found = (globalThis as { orvexShell?: ShellChannel }).orvexShell;
  if (!found) throw new Error('the launcher window is not available');
  return found;
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await channel().invoke(name, args)) as T;
}

export async function listen<T = unknown>(event: string, fn: (payload: T) => void): Promise<Unlisten> {
  const unlisten = await channel().listen(event, (e) => fn(e.payload as T));
  return () => {
    try {
      Promise.resolve(unlisten()).catch(() => {});
    } catch {
      // Already gone.
    }
  };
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
  const picked = await invoke<unknown>('plugin:dialog|open', request);
  return typeof picked === 'string' ? picked : null;
}
