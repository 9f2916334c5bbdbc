// What the Servers tab and the server view work out from the core's records.
import { formatRate, formatSize, formatTimeLeft, isolate } from './format';
import type { DlcStatus, ModStatus, Server, ServerMod, ServerStatus, Settings, SyncProgress } from './types';

const STATE_LABELS: Record<string, string> = {
  running: 'Online',
  starting: 'Starting',
  stopping: 'Stopping',
  stopped: 'Offline',
  crashed: 'Down',
};

const own = (table: Record<string, string>, key: string): string | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

// The server column's label; a state the page doesn't know is shown as it is.
export function stateLabel(state: string): string {
  return own(STATE_LABELS, state) ?? state;
}

// The server view's own wording: only the two plain states are translated.
export function heroStateWord(state: string): string {
  if (state === 'running') return 'Online';
  if (state === 'stopped') return 'Offline';
  return state;
}

const PHASE_LABELS: Record<string, string> = {
  waiting: 'Waiting',
  checking: 'Checking',
  queued: 'Queued',
  downloading: 'Downloading',
  done: 'Done',
  failed: 'Failed',
};

export function modPhaseLabel(phase: string): string {
  return own(PHASE_LABELS, phase) ?? phase;
}

export type Tone = 'none' | 'ok' | 'warning' | 'info' | 'danger';

export interface Badge {
  tone: Tone;
  text: string;
}

export function modBadge(entry: ModStatus | undefined, downloadable: boolean, checking: boolean): Badge {
  if (!entry) return { tone: 'none', text: checking ? 'Checking' : '—' };
  switch (entry.status) {
    case 'ok':
      return { tone: 'ok', text: downloadable ? 'Up to date' : 'Installed' };
    case 'update':
      return { tone: 'warning', text: `Update ${formatSize(entry.bytes)}` };
    case 'missing':
      return { tone: 'info', text: `Download ${formatSize(entry.bytes)}` };
    case 'workshop':
      return { tone: 'danger', text: 'Not installed' };
    case 'error':
      return { tone: 'danger', text: 'Error' };
    default:
      return { tone: 'none', text: downloadable ? 'Needs a mods folder' : '—' };
  }
}

export type RadioName = 'ACRE2' | 'TFAR';

export function radioName(mods: Pick<ServerMod, 'name' | 'folder'>[]): RadioName | null {
  const texts = mods.map((m) => `${m.name} ${m.folder}`);
  if (texts.some((t) => /acre ?2/i.test(t))) return 'ACRE2';
  if (texts.some((t) => /task.?force|tfar/i.test(t))) return 'TFAR';
  return null;
}

// The radio as the core names it ("acre2", "tfar"), else what the server's mods suggest.
export function radioLabel(radio: string | null | undefined, fallback: RadioName | null): string | null {
  if (radio === 'acre2') return 'ACRE2';
  if (radio === 'tfar') return 'TFAR';
  return fallback;
}

// A mod found somewhere other than the mods folder (a linked folder or the Workshop).
export function outsideModsFolder(path: string | null | undefined, modsDir: string | null | undefined): boolean {
  if (!path || !modsDir) return false;
  const base = modsDir.toLowerCase().replace(/[/\\]+$/, '');
  const lower = path.toLowerCase();
  return !(lower.startsWith(`${base}/`) || lower.startsWith(`${base}\\`));
}

export function foundBadge(path: string | null | undefined, downloadable: boolean): string {
  if (path && /workshop/i.test(path)) return 'Workshop';
  return downloadable ? 'Linked folder' : 'Installed';
}

const FETCHED = new Set(['update', 'missing', 'error']);

export function toFetch(status: ServerStatus | null): ModStatus[] {
  return status ? status.mods.filter((m) => FETCHED.has(m.status)) : [];
}

export function bytesOf(mods: ModStatus[]): number {
  return mods.reduce((sum, m) => sum + (m.bytes > 0 ? m.bytes : 0), 0);
}

export function workshopMissing(status: ServerStatus | null): ModStatus[] {
  return status ? status.mods.filter((m) => m.status === 'workshop') : [];
}

export function dlcMissing(status: ServerStatus | null): DlcStatus[] {
  return status ? status.dlcs.filter((d) => d.installed === false) : [];
}

export function allOk(status: ServerStatus | null, settings: Pick<Settings, 'mods_dir'>): boolean {
  return !!status && !!settings.mods_dir && status.mods.every((m) => m.status === 'ok');
}

export function isSyncing(sync: SyncProgress | null | undefined): boolean {
  return !!sync && (sync.phase === 'checking' || sync.phase === 'downloading');
}

export function needsAttention(status: ServerStatus | null, mySync: SyncProgress | null, syncing: boolean): Set<number> {
  const ids = new Set<number>();
  for (const m of status?.mods ?? []) if (m.status !== 'ok') ids.add(m.id);
  if (syncing && mySync) for (const m of mySync.mods) if (m.phase !== 'done') ids.add(m.id);
  return ids;
}

export function timeLeft(mySync: SyncProgress | null, rate: number): number | null {
  if (!mySync || !(rate > 0)) return null;
  return Math.max(0, (mySync.bytes_total - mySync.bytes_done) / rate);
}

export function serverDlcs(status: ServerStatus | null, server: Server): DlcStatus[] {
  if (status) return status.dlcs;
  return (server.creator_dlcs ?? []).map((d) => ({ folder: d.folder, name: d.name, app_id: d.app_id, installed: null }));
}

export function syncDisabled(
  syncing: boolean,
  otherSyncing: boolean,
  settings: Pick<Settings, 'mods_dir'>,
  server: Server,
): boolean {
  return syncing || otherSyncing || !settings.mods_dir || !(server.mods ?? []).some((m) => m.downloadable);
}

export function setupHint(settings: Pick<Settings, 'mods_dir' | 'arma_exe'>): string {
  if (!settings.mods_dir && !settings.arma_exe) {
    return 'Choose a folder for mods and set where Arma 3 is installed before syncing or playing.';
  }
  if (settings.mods_dir && !settings.arma_exe) return 'Set where Arma 3 is installed before playing.';
  return 'Choose a folder for mods before syncing.';
}

export const RATE_WINDOW_MS = 4000;
export const RATE_MIN_AGE_MS = 500;

// The download rate over the last 4 s of progress events; none until half a second has passed.
export class RateMeter {
  #samples: { time: number; bytes: number }[] = [];
  rate = 0;

  update(sync: SyncProgress | null, now: number): number {
    if (!sync || sync.phase !== 'downloading' || sync.paused) {
      this.#samples = [];
      this.rate = 0;
      return this.rate;
    }
    this.#samples.push({ time: now, bytes: sync.bytes_done });
    this.#samples = this.#samples.filter((s) => now - s.time <= RATE_WINDOW_MS);
    const oldest = this.#samples[0];
    if (oldest && now - oldest.time > RATE_MIN_AGE_MS) {
      this.rate = ((sync.bytes_done - oldest.bytes) * 1000) / (now - oldest.time);
    }
    return this.rate;
  }
}

export function syncTitle(sync: SyncProgress): string {
  if (sync.phase === 'checking') return sync.verify ? 'Verifying files' : 'Checking files';
  if (sync.paused) return 'Paused';
  return 'Downloading';
}

export function modsChecked(sync: SyncProgress): number {
  return sync.mods.filter((m) => m.phase !== 'waiting' && m.phase !== 'checking').length;
}

export function syncDetail(sync: SyncProgress, rate: number): string {
  if (sync.phase === 'checking') return `${modsChecked(sync)} of ${sync.mods.length} mods checked`;
  const parts = [`${formatSize(sync.bytes_done)} of ${formatSize(sync.bytes_total)}`];
  if (rate > 0) parts.push(formatRate(rate));
  const left = timeLeft(sync, rate);
  if (left !== null) parts.push(`${formatTimeLeft(left)} left`);
  if (sync.streams > 1) parts.push(`${sync.streams} streams`);
  return parts.join(' · ');
}

// The share of the progress bar, 0 to 1.
export function syncShare(sync: SyncProgress): number {
  if (sync.phase === 'checking') return sync.mods.length > 0 ? modsChecked(sync) / sync.mods.length : 0;
  return sync.bytes_total > 0 ? Math.min(1, sync.bytes_done / sync.bytes_total) : 0;
}

// What the page says once Arma 3 starts for the server.
export function launchedLine(serverName: string, online: boolean): string {
  const name = isolate(serverName);
  return online ? `Arma 3 is starting and will join ${name}.` : `Arma 3 is starting with ${name}'s mods, without joining.`;
}

export function fileLine(sync: SyncProgress): string {
  if (sync.current_files.length > 1) {
    return `${isolate(sync.current_file ?? sync.current_files[0])} and ${sync.current_files.length - 1} more`;
  }
  if (!sync.current_file) return '';
  return sync.phase === 'checking' ? `Hashing ${isolate(sync.current_file)}` : isolate(sync.current_file);
}

export interface IdleStrip {
  text: string;
  muted: string;
}

export interface IdleFacts {
  checking: boolean;
  mySync: SyncProgress | null;
  status: ServerStatus | null;
  allOk: boolean;
  dlcMissing: number;
  modCount: number;
  dlcCount: number;
  toFetch: number;
  toFetchBytes: number;
  workshopMissing: number;
  modsDir: string | null;
}

const plural = (n: number) => (n === 1 ? '' : 's');

// The strip's text when no sync of this server runs.
export function idleStrip(f: IdleFacts): IdleStrip {
  if (f.checking) return { text: 'Checking your mods…', muted: '' };
  if (f.mySync?.phase === 'failed') return { text: 'Sync finished with errors', muted: '' };
  if (f.status) {
    if (f.allOk && f.dlcMissing > 0) {
      return { text: `Mods are up to date, but you're missing ${f.dlcMissing} DLC`, muted: '' };
    }
    if (f.allOk) {
      const dlc = f.dlcCount > 0 ? ` and ${f.dlcCount} DLC` : '';
      return { text: 'Ready to play', muted: `· ${f.modCount} mod${plural(f.modCount)} up to date${dlc}` };
    }
    if (f.toFetch > 0) {
      const cancelled = f.mySync?.phase === 'cancelled' ? ' · sync cancelled' : '';
      return { text: `${f.toFetch} mod${plural(f.toFetch)} to download`, muted: `· ${formatSize(f.toFetchBytes)}${cancelled}` };
    }
    if (f.workshopMissing > 0) {
      return { text: `${f.workshopMissing} Workshop mod${plural(f.workshopMissing)} missing`, muted: '· subscribe on the Workshop' };
    }
    if (f.modsDir) return { text: 'Some mods need attention', muted: '' };
    return { text: 'Choose a mods folder to check your mods', muted: '' };
  }
  return { text: 'Mods not checked yet', muted: '' };
}

// The Steam store's page of a DLC.
export function storeUrl(appId: number): string {
  return `https://store.steampowered.com/app/${appId}`;
}

export function playWithoutConnectingNote(settings: Pick<Settings, 'eden_bridge' | 'eden_reviews'>): string {
  const base = 'The same mods and DLC, for the editor or single player';
  if (settings.eden_bridge) return `${base}, with the AI mission tools in Eden`;
  if (settings.eden_reviews) return `${base}, with guided reviews in Eden`;
  return base;
}

export function onLinux(userAgent: string): boolean {
  return /Linux/.test(userAgent);
}
