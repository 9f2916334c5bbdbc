// The page's root state: what it knows of the launcher, the start order, and the work every view
// hands back to the root (reloading the status, the server list, signing out).
import { invoke, listen, type Unlisten } from './bridge';
import { errorText, isKind } from './errors';
import { isolate } from './format';
import { reportError } from './report';
import { readStoredServers, removeStoredServers, storeServers } from './last_servers';
import type {
  CommandError,
  GettingStarted,
  JoinLink,
  LauncherStatus,
  Server,
  ServersReply,
  Session,
  SessionsReply,
  SyncEvent,
  UpdateInfo,
  UpdateRequest,
} from './types';
import { chooseView, type View } from './view';

export type Tab = 'servers' | 'tracker' | 'settings';

export const SERVER_REFRESH_MS = 30_000;
export const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000;
export const JOIN_NOTICE_MS = 20_000;

export interface RootOptions {
  // Whether the document is visible; the periodic server refresh skips hidden documents.
  visible?: () => boolean;
}

interface JoinTarget {
  server_id: number;
  session_title: string | null;
}

function documentVisible(): boolean {
  const doc = (globalThis as { document?: Document }).document;
  return !doc || doc.visibilityState === 'visible';
}

export class Root {
  status = $state<LauncherStatus | null>(null);
  servers = $state<Server[]>([]);
  sessions = $state<Session[]>([]);
  gettingStarted = $state<GettingStarted | null>(null);
  communityName = $state('');
  helpUrl = $state<string | null>(null);
  selectedServerId = $state<number | null>(null);
  tab = $state<Tab>('servers');
  loadingServers = $state(false);
  serversError = $state('');
  sync = $state<SyncEvent | null>(null);
  syncError = $state('');
  changingCommunity = $state(false);
  rerunSetup = $state(false);
  update = $state<UpdateInfo | null>(null);
  updateDismissed = $state(false);
  lastRequestedAt = $state<string | null>(null);
  updateProgress = $state<number | null>(null);
  updateError = $state('');
  accountMenuOpen = $state(false);
  pendingJoinLink = $state<JoinLink | null>(null);
  autoJoin = $state<{ serverId: number; label: string } | null>(null);
  joinNotice = $state('');
  joinError = $state('');
  // Why the first status could not be loaded; the page offers to try again.
  startError = $state('');

  readonly view: View = $derived(chooseView(this.status, this.changingCommunity, this.rerunSetup));

  #visible: () => boolean;
  #unlisteners: Unlisten[] = [];
  #timers: ReturnType<typeof setInterval>[] = [];
  #joinNoticeTimer: ReturnType<typeof setTimeout> | null = null;
  #stopped = false;

  constructor(options: RootOptions = {}) {
    this.#visible = options.visible ?? documentVisible;
  }

  // Start-up: listeners, the waiting join link, then the start routine; timers run until stop().
  async start(): Promise<void> {
    this.#listen<SyncEvent>('sync-progress', (p) => (this.sync = p));
    this.#listen<SyncEvent>('sync-finished', (p) => {
      this.sync = p;
      if (this.gettingStarted?.checklist?.recruit === true) void this.loadGettingStarted(p.server_id, true);
    });
    this.#listen<CommandError>('sync-error', (p) => (this.syncError = errorText(p)));
    this.#listen<{ done: number; total: number }>('update-progress', (p) => this.#onUpdateProgress(p));
    this.#listen('missions-cached', () => void this.loadSessions());
    this.#listen<JoinLink>('join-link', (link) => {
      invoke('take_join_link').catch(() => {});
      void this.resolveJoinLink(link);
    });
    this.#timers.push(
      setInterval(() => {
        if (this.status?.signed_in && this.tab === 'servers' && this.#visible()) void this.refreshServers();
      }, SERVER_REFRESH_MS),
      setInterval(() => {
        if (this.status?.signed_in && this.view !== 'wizard') void this.checkUpdate();
      }, UPDATE_CHECK_MS),
    );
    try {
      const link = await invoke<JoinLink | null>('take_join_link');
      if (link) this.pendingJoinLink = link;
    } catch {
      // A start without the waiting link is still a start.
    }
    await this.startRoutine();
  }

  stop(): void {
    this.#stopped = true;
    for (const unlisten of this.#unlisteners) unlisten();
    this.#unlisteners = [];
    for (const timer of this.#timers) clearInterval(timer);
    this.#timers = [];
    if (this.#joinNoticeTimer) clearTimeout(this.#joinNoticeTimer);
  }

  // Also the welcome view's onSignedIn.
  startRoutine = async (): Promise<void> => {
    this.changingCommunity = false;
    let status: LauncherStatus;
    try {
      status = await invoke<LauncherStatus>('app_state');
    } catch (failure) {
      // Without a status there is nothing to show; say so instead of spinning for ever.
      if (!this.status) {
        this.startError = errorText(failure) || 'unknown error';
        reportError(`couldn't load the launcher's state: ${this.startError}`);
      }
      return;
    }
    this.startError = '';
    this.status = status;
    this.communityName = status.settings.community ?? '';
    if (!status.signed_in) return;
    this.restoreServers();
    await this.refreshServers();
    try {
      await invoke('me');
      await this.reloadStatus();
    } catch (failure) {
      if (isKind(failure, 'unauthorized')) await this.unauthorized(failure);
    }
    void this.checkUpdate();
    await this.resolveJoinLink();
  };

  // onChanged of every view that changes settings.
  reloadStatus = async (): Promise<void> => {
    try {
      this.status = await invoke<LauncherStatus>('app_state');
    } catch {
      // The status stays as it was.
    }
  };

  // The unauthorized rule: back to sign-in without a message; any other failure gives its text.
  async unauthorized(failure: unknown): Promise<string> {
    if (!isKind(failure, 'unauthorized')) return errorText(failure);
    await this.reloadStatus();
    this.servers = [];
    removeStoredServers();
    return '';
  }

  restoreServers(): void {
    if (this.servers.length > 0) return;
    const stored = readStoredServers(this.status?.settings.base_url ?? null);
    if (!stored) return;
    this.servers = stored.servers;
    if (stored.community) this.communityName = stored.community;
    this.helpUrl = stored.helpUrl;
    this.selectedServerId = stored.servers[0]?.id ?? null;
  }

  refreshServers = async (): Promise<void> => {
    this.loadingServers = true;
    this.serversError = '';
    try {
      const reply = await invoke<ServersReply>('servers');
      this.communityName = reply.community;
      this.helpUrl = reply.help_url ?? null;
      this.servers = reply.servers;
      this.#noteUpdateRequest(reply.update_request ?? null);
      if (this.selectedServerId === null || !reply.servers.some((s) => s.id === this.selectedServerId)) {
        this.selectedServerId = reply.servers[0]?.id ?? null;
      }
      const base = this.status?.settings.base_url;
      if (base) {
        storeServers(base, { community: reply.community, helpUrl: reply.help_url ?? null, servers: reply.servers });
      }
      if (this.gettingStarted === null) void this.loadGettingStarted(null, false);
      void this.loadSessions();
    } catch (failure) {
      this.serversError = await this.unauthorized(failure);
    } finally {
      this.loadingServers = false;
    }
  };

  loadSessions = async (): Promise<void> => {
    try {
      const reply = await invoke<SessionsReply>('sessions');
      this.sessions = reply.sessions;
    } catch {
      this.sessions = [];
    }
  };

  loadGettingStarted = async (serverId: number | null, report: boolean): Promise<void> => {
    try {
      this.gettingStarted = await invoke<GettingStarted>('getting_started', { serverId, report });
    } catch {
      // The card just stays as it was.
    }
  };

  checkUpdate = async (): Promise<void> => {
    try {
      this.update = (await invoke<UpdateInfo | null>('check_update')) ?? null;
    } catch {
      this.update = null;
    }
  };

  installUpdate = async (): Promise<void> => {
    this.updateProgress = 0;
    this.updateError = '';
    try {
      await invoke('install_update');
    } catch (failure) {
      this.updateError = errorText(failure);
      this.updateProgress = null;
    }
  };

  dismissUpdate = (): void => {
    this.updateDismissed = true;
  };

  // The server view took over the auto-join target.
  autoJoinStarted = (): void => {
    this.autoJoin = null;
  };

  playWalkthrough = (serverId: number): void => {
    this.selectedServerId = serverId;
    this.autoJoin = { serverId, label: 'the walkthrough' };
  };

  dismissJoinNotice = (): void => {
    this.joinNotice = '';
    this.joinError = '';
  };

  #noteUpdateRequest(request: UpdateRequest | null): void {
    const at = typeof request?.requested_at === 'string' ? request.requested_at : null;
    if (at && at !== this.lastRequestedAt) {
      this.updateDismissed = false;
      void this.checkUpdate();
    }
    this.lastRequestedAt = at;
  }

  #onUpdateProgress(progress: { done: number; total: number }): void {
    if (this.updateProgress === null || !(progress.total > 0)) return;
    this.updateProgress = Math.min(100, Math.round((progress.done * 100) / progress.total));
  }

  // Follows a join link (given, or the pending one) once sign-in, setup and a change of community are over.
  resolveJoinLink = async (link: JoinLink | null = null): Promise<void> => {
    if (link) this.pendingJoinLink = link;
    const pending = this.pendingJoinLink;
    if (!pending || !this.status?.signed_in || this.view === 'wizard' || this.changingCommunity) return;
    this.pendingJoinLink = null;
    this.joinError = '';
    try {
      const target = await invoke<JoinTarget>('resolve_join_link', { link: pending });
      if (!this.servers.some((s) => s.id === target.server_id)) await this.refreshServers();
      this.tab = 'servers';
      this.selectedServerId = target.server_id;
      const server = this.servers.find((s) => s.id === target.server_id);
      const title = target.session_title || server?.name;
      const label = title || 'the server';
      this.autoJoin = { serverId: target.server_id, label };
      this.joinNotice = `Joining ${title ? isolate(title) : label} from the website…`;
      if (this.#joinNoticeTimer) clearTimeout(this.#joinNoticeTimer);
      this.#joinNoticeTimer = setTimeout(() => (this.joinNotice = ''), JOIN_NOTICE_MS);
    } catch (failure) {
      this.joinError = await this.unauthorized(failure);
    }
  };

  // The wizard's onDone.
  wizardDone = async (): Promise<void> => {
    this.rerunSetup = false;
    this.tab = 'servers';
    await this.refreshServers();
    await this.resolveJoinLink();
    await this.loadGettingStarted(null, true);
  };

  signOut = async (): Promise<void> => {
    this.accountMenuOpen = false;
    let status: LauncherStatus;
    try {
      status = await invoke<LauncherStatus>('sign_out');
    } catch {
      return;
    }
    this.status = status;
    this.servers = [];
    removeStoredServers();
    this.tab = 'servers';
  };

  changeCommunity = (): void => {
    this.changingCommunity = true;
  };

  runSetup = (): void => {
    this.rerunSetup = true;
  };

  back = (): void => {
    this.changingCommunity = false;
  };

  #listen<T>(event: string, fn: (payload: T) => void): void {
    listen<T>(event, fn)
      .then((unlisten) => {
        if (this.#stopped) unlisten();
        else this.#unlisteners.push(unlisten);
      })
      .catch(() => {});
  }
}
