// Rules of the mods, downloads and TeamSpeak sections.
import type { Settings } from './types';

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// The list with the folder appended, unless it already holds it in any case.
export function addLinked(linked: string[], folder: string): string[] {
  return linked.some((f) => same(f, folder)) ? linked : [...linked, folder];
}

export function workshopNotLinked(workshop: string[], linked: string[]): string[] {
  return workshop.filter((w) => !linked.some((f) => same(f, w)));
}

// What the last sync learned for this community, keyed by its address without trailing slashes.
export function lastLearned(settings: Pick<Settings, 'base_url' | 'learned_streams'>): number | null {
  if (!settings.base_url) return null;
  const key = settings.base_url.replace(/\/+$/, '');
  const value = settings.learned_streams?.[key];
  return typeof value === 'number' ? value : null;
}

export const files = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export function automaticLabel(learned: number | null): string {
  return learned === null ? 'Automatic' : `Automatic (${learned} last time)`;
}

export function streamsNote(streams: number | null): string {
  if (streams === null) {
    return 'The launcher tries downloading more files at once while it makes syncing faster, up to 10, and remembers what worked for next time.';
  }
  return `Always download ${files(streams)} at once.`;
}

export function modPrefsChanged(
  linked: string[],
  removeUnknown: boolean,
  streams: number | null,
  settings: Pick<Settings, 'linked_mod_dirs' | 'remove_unknown_files' | 'download_streams'>,
): boolean {
  return (
    removeUnknown !== settings.remove_unknown_files ||
    streams !== settings.download_streams ||
    linked.join('\n') !== settings.linked_mod_dirs.join('\n')
  );
}

export interface SpeedWindow {
  streams: number;
  rate: number | null;
}

export type SpeedOutcome = { kind: 'measured'; best_streams: number; windows: SpeedWindow[] } | { kind: 'no_files' };

export function fastestText(best: number, fixed: number | null): string {
  const head = `Fastest at ${files(best)} at once. Syncs start there and keep adjusting. `;
  return fixed === null ? head : `${head}(Settings has downloads fixed at ${fixed}; set Download streams to Automatic to use this.)`;
}

// The TeamSpeak client the player is most likely to be: the Arma profile's name, else the player's.
export function likelyClient<T extends { nickname: string }>(clients: T[], profile: string, playerName: string | null | undefined): T | null {
  for (const name of [profile, playerName ?? '']) {
    if (!name) continue;
    const found = clients.find((c) => same(c.nickname, name));
    if (found) return found;
  }
  return null;
}
