// The server list kept in local storage, so a restart shows the last known servers at once.
import type { Server } from './types';

export const LAST_SERVERS_KEY = 'orvex.lastServers';

export interface StoredServers {
  community: string;
  helpUrl: string | null;
  servers: Server[];
}

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

export function storeServers(base: string, entry: StoredServers): void {
  try {
    storage()?.setItem(
      LAST_SERVERS_KEY,
      JSON.stringify({ base, community: entry.community, helpUrl: entry.helpUrl, servers: entry.servers }),
    );
  } catch {
    // A full or refused storage only costs the quick start.
  }
}

export function removeStoredServers(): void {
  try {
    storage()?.removeItem(LAST_SERVERS_KEY);
  } catch {
    // Nothing to keep consistent.
  }
}

// The entry stored for `base`, or null. An entry that doesn't parse is removed.
export function readStoredServers(base: string | null): StoredServers | null {
  if (!base) return null;
  let text: string | null;
  try {
    text = storage()?.getItem(LAST_SERVERS_KEY) ?? null;
  } catch {
    return null;
  }
  if (text === null) return null;
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch {
    removeStoredServers();
    return null;
  }
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return null;
  const record = entry as Record<string, unknown>;
  if (record.base !== base || !Array.isArray(record.servers)) return null;
  return {
    community: typeof record.community === 'string' ? record.community : '',
    helpUrl: typeof record.helpUrl === 'string' ? record.helpUrl : null,
    servers: record.servers as Server[],
  };
}
