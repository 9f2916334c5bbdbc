import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LAST_SERVERS_KEY } from '../../src/lib/last_servers';
import { Root, SERVER_REFRESH_MS, UPDATE_CHECK_MS } from '../../src/lib/root.svelte';
import { PLAYER, server, serversReply, signedIn, status } from '../support/records.js';
import { fakeCore, memoryStorage, settle, type FakeCore, type MemoryStorage } from './helpers';

const BASE = 'https://panel.sorvik.example';
const EVENTS = ['sync-progress', 'sync-finished', 'sync-error', 'update-progress', 'missions-cached', 'join-link'];

let core: FakeCore;
let storage: MemoryStorage;
let root: Root;
let visible: boolean;

function stored(base: string, servers: unknown[], community = 'Stored community') {
  storage.setItem(LAST_SERVERS_KEY, JSON.stringify({ base, community, helpUrl: 'https://help.example', servers }));
}

// A signed-in core with one server and nothing else going on.
function scriptSignedIn(st = signedIn(BASE)) {
  core.script('take_join_link', { ok: null });
  core.script('app_state', { ok: st });
  core.script('servers', { ok: serversReply([server(1, 'Alpha'), server(2, 'Bravo')]) });
  core.script('me', { ok: PLAYER });
  core.script('check_update', { ok: null });
  core.script('sessions', { ok: { timezone: 'Europe/London', sessions: [] } });
  core.script('getting_started', { ok: { checklist: null, training_server_id: null } });
}

beforeEach(() => {
  vi.useFakeTimers();
  core = fakeCore();
  storage = memoryStorage();
  visible = true;
  root = new Root({ visible: () => visible });
});

afterEach(() => {
  root.stop();
  vi.useRealTimers();
});

describe('start order', () => {
  it('listens, then takes the join link, and only after it ends loads the status', async () => {
    core.script('take_join_link', { ok: { session: 7, server: null, community: null }, gate: 'link' });
    core.script('app_state', { ok: status() });
    const started = root.start();
    await settle();
    for (const event of EVENTS) expect(core.listening(event), event).toBe(true);
    expect(core.names()).toEqual(['take_join_link']);
    core.open('link');
    await started;
    expect(core.names()).toEqual(['take_join_link', 'app_state']);
    expect(root.pendingJoinLink).toEqual({ session: 7, server: null, community: null });
    expect(root.view).toBe('welcome');
  });

  it('starts even when take_join_link fails', async () => {
    core.script('take_join_link', { error: { kind: 'error', message: 'x' } });
    core.script('app_state', { ok: status() });
    await root.start();
    expect(core.names()).toEqual(['take_join_link', 'app_state']);
    expect(root.pendingJoinLink).toBeNull();
    expect(root.status).not.toBeNull();
  });

  it('says why app_state failed, reports it, and starts again on request', async () => {
    core.script('take_join_link', { ok: null });
    core.script('app_state', { fail: 'invalid utf-8 in a path' });
    core.script('log_ui_error', { ok: null });
    await root.start();
    await settle();
    expect(root.status).toBeNull();
    expect(root.view).toBe('spinner');
    expect(root.startError).toBe('invalid utf-8 in a path');
    expect(core.calls('log_ui_error').map((c) => c.args)).toEqual([
      { message: "couldn't load the launcher's state: invalid utf-8 in a path" },
    ]);
    core.script('app_state', { ok: status() });
    await root.startRoutine();
    expect(root.startError).toBe('');
    expect(root.view).toBe('welcome');
  });

  it('signed in: restores the stored list before the refresh answers, then me, status, update, join link', async () => {
    scriptSignedIn();
    core.script('take_join_link', { ok: { session: null, server: 2, community: null } });
    core.script('servers', { ok: serversReply([server(1, 'Alpha'), server(2, 'Bravo')]), gate: 'servers' });
    core.script('resolve_join_link', { ok: { server_id: 2, session_title: null } });
    stored(BASE, [server(5, 'Echo'), server(6, 'Foxtrot')]);

    const started = root.start();
    await settle();
    expect(core.names()).toEqual(['take_join_link', 'app_state', 'servers']);
    expect(root.servers.map((s) => s.id)).toEqual([5, 6]);
    expect(root.selectedServerId).toBe(5);
    expect(root.communityName).toBe('Stored community');
    expect(root.helpUrl).toBe('https://help.example');

    core.open('servers');
    await started;
    await settle();
    const names = core.names();
    expect(names.slice(0, 3)).toEqual(['take_join_link', 'app_state', 'servers']);
    const order = ['me', 'app_state', 'check_update', 'resolve_join_link'];
    const main = names.filter((n) => order.includes(n)).slice(1);
    expect(main).toEqual(order);
    expect(root.servers.map((s) => s.id)).toEqual([1, 2]);
    expect(root.communityName).toBe('Sorvik');
    expect(root.selectedServerId).toBe(2);
    expect(root.autoJoin).toEqual({ serverId: 2, label: 'Bravo' });
    expect(root.joinNotice).toBe('Joining \u2068Bravo\u2069 from the website…');
    expect(root.pendingJoinLink).toBeNull();
    expect(core.calls('resolve_join_link')[0].args).toEqual({ link: { session: null, server: 2, community: null } });
    expect(core.refusals()).toEqual([]);
    vi.advanceTimersByTime(20_000);
    expect(root.joinNotice).toBe('');
  });

  it('does not restore a list stored for another address', async () => {
    scriptSignedIn();
    core.script('servers', { ok: serversReply([]), gate: 'servers' });
    stored('https://elsewhere.example', [server(5, 'Echo')]);
    const started = root.start();
    await settle();
    expect(root.servers).toEqual([]);
    core.open('servers');
    await started;
  });

  it('signed out: loads nothing but the status', async () => {
    core.script('take_join_link', { ok: null });
    core.script('app_state', { ok: status({ base_url: BASE, community: 'Sorvik' }) });
    stored(BASE, [server(5, 'Echo')]);
    await root.start();
    expect(core.names()).toEqual(['take_join_link', 'app_state']);
    expect(root.servers).toEqual([]);
    expect(root.communityName).toBe('Sorvik');
    expect(root.view).toBe('welcome');
  });

  it('stores the refreshed list under the address and asks for the checklist and sessions', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    expect(JSON.parse(storage.getItem(LAST_SERVERS_KEY)!)).toEqual({
      base: BASE,
      community: 'Sorvik',
      helpUrl: null,
      servers: [server(1, 'Alpha'), server(2, 'Bravo')],
    });
    expect(core.calls('getting_started').map((c) => c.args)).toEqual([{ serverId: null, report: false }]);
    expect(core.calls('sessions')).toHaveLength(1);
    expect(root.view).toBe('shell');
  });

  it('an unauthorized me returns to sign-in, empties the list and removes the stored one', async () => {
    scriptSignedIn();
    core.script('me', { error: { kind: 'unauthorized', message: 'your sign-in has expired or was revoked; sign in again' } });
    core.script('app_state', { ok: signedIn(BASE) }, { ok: status({ base_url: BASE, community: 'Sorvik' }) });
    await root.start();
    expect(root.view).toBe('welcome');
    expect(root.servers).toEqual([]);
    expect(storage.getItem(LAST_SERVERS_KEY)).toBeNull();
  });

  it('drops any other failure of me', async () => {
    scriptSignedIn();
    core.script('me', { error: { kind: 'error', message: 'couldn\'t reach x' } });
    await root.start();
    expect(root.view).toBe('shell');
    expect(root.servers).toHaveLength(2);
    expect(core.calls('app_state')).toHaveLength(1);
  });
});

describe('timers', () => {
  it('refreshes the servers every 30 s only when signed in, on the Servers tab and visible', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    const count = () => core.calls('servers').length;
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(SERVER_REFRESH_MS);
    expect(count()).toBe(2);
    root.tab = 'settings';
    await vi.advanceTimersByTimeAsync(SERVER_REFRESH_MS);
    expect(count()).toBe(2);
    root.tab = 'servers';
    visible = false;
    await vi.advanceTimersByTimeAsync(SERVER_REFRESH_MS);
    expect(count()).toBe(2);
    visible = true;
    await vi.advanceTimersByTimeAsync(SERVER_REFRESH_MS);
    expect(count()).toBe(3);
  });

  it('does not refresh when signed out', async () => {
    core.script('take_join_link', { ok: null });
    core.script('app_state', { ok: status() });
    await root.start();
    await vi.advanceTimersByTimeAsync(SERVER_REFRESH_MS * 3);
    expect(core.calls('servers')).toHaveLength(0);
  });

  it('checks for an update every 6 hours, but not while the wizard is shown', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    const count = () => core.calls('check_update').length;
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    expect(count()).toBe(2);
    root.rerunSetup = true;
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    expect(count()).toBe(2);
  });

  it('stops listening and timing when stopped', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    root.stop();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    expect(core.calls('servers')).toHaveLength(1);
    for (const event of EVENTS) expect(core.listening(event), event).toBe(false);
  });
});

describe('refresh failures', () => {
  it('an unauthorized refresh shows nothing and reloads the status', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    core.script('servers', { error: { kind: 'unauthorized', message: 'sign in first' } });
    core.script('app_state', { ok: status({ base_url: BASE }) });
    await root.refreshServers();
    expect(root.serversError).toBe('');
    expect(root.servers).toEqual([]);
    expect(root.view).toBe('welcome');
    expect(storage.getItem(LAST_SERVERS_KEY)).toBeNull();
  });

  it('another failure keeps the list and shows its message', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    core.script('servers', { error: { kind: 'error', message: 'loading the server list failed: HTTP 502 Bad Gateway' } });
    await root.refreshServers();
    expect(root.serversError).toBe('loading the server list failed: HTTP 502 Bad Gateway');
    expect(root.servers).toHaveLength(2);
    expect(root.loadingServers).toBe(false);
  });

  it('keeps the selection while listed and otherwise selects the first server', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    root.selectedServerId = 2;
    await root.refreshServers();
    expect(root.selectedServerId).toBe(2);
    core.script('servers', { ok: serversReply([server(3, 'Charlie'), server(1, 'Alpha')]) });
    await root.refreshServers();
    expect(root.selectedServerId).toBe(3);
    core.script('servers', { ok: serversReply([]) });
    await root.refreshServers();
    expect(root.selectedServerId).toBeNull();
  });
});

describe('sign-out', () => {
  it('takes the signed-out status, empties the list, removes the stored one and returns to Servers', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    root.tab = 'settings';
    root.accountMenuOpen = true;
    core.script('sign_out', { ok: status({ base_url: BASE, community: 'Sorvik' }) });
    await root.signOut();
    expect(root.accountMenuOpen).toBe(false);
    expect(root.view).toBe('welcome');
    expect(root.servers).toEqual([]);
    expect(root.tab).toBe('servers');
    expect(storage.getItem(LAST_SERVERS_KEY)).toBeNull();
  });

  it('a failed sign-out leaves everything as it was', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    core.script('sign_out', { error: { kind: 'error', message: 'x' } });
    await root.signOut();
    expect(root.view).toBe('shell');
    expect(root.servers).toHaveLength(2);
    expect(storage.getItem(LAST_SERVERS_KEY)).not.toBeNull();
  });
});

describe('events', () => {
  it('keeps sync events and the text of a sync error', async () => {
    scriptSignedIn();
    await root.start();
    core.emit('sync-progress', { server_id: 1, phase: 'downloading' });
    expect(root.sync).toEqual({ server_id: 1, phase: 'downloading' });
    core.emit('sync-error', { kind: 'setup', message: 'choose a mods folder first' });
    expect(root.syncError).toBe('choose a mods folder first');
  });

  it('reloads the sessions when missions are cached', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    const before = core.calls('sessions').length;
    core.script('sessions', { ok: { timezone: 'Europe/London', sessions: [{ id: 9, title: 'Op', starts_at: '2026-01-12T19:00:00Z', ends_at: null }] } });
    core.emit('missions-cached', null);
    await settle();
    expect(core.calls('sessions').length).toBe(before + 1);
    expect(root.sessions.map((s) => s.id)).toEqual([9]);
  });

  it('a join link while changing community waits until the change is over', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    root.changeCommunity();
    core.script('resolve_join_link', { ok: { server_id: 1, session_title: 'Friday op' } });
    core.emit('join-link', { session: 3, server: null, community: null });
    await settle();
    expect(core.calls('take_join_link')).toHaveLength(2);
    expect(core.calls('resolve_join_link')).toHaveLength(0);
    expect(root.pendingJoinLink).toEqual({ session: 3, server: null, community: null });
    await root.startRoutine();
    await settle();
    expect(root.autoJoin).toEqual({ serverId: 1, label: 'Friday op' });
    expect(root.joinNotice).toBe('Joining \u2068Friday op\u2069 from the website…');
  });
});

describe('after the setup wizard', () => {
  it('returns to Servers, refreshes, follows the pending link, then reports the checklist', async () => {
    scriptSignedIn(signedIn(BASE, { setup_version: 0 }));
    core.script('take_join_link', { ok: { session: null, server: 1, community: null } });
    core.script('resolve_join_link', { ok: { server_id: 1, session_title: 'Training' } });
    await root.start();
    await settle();
    expect(root.view).toBe('wizard');
    expect(core.calls('resolve_join_link')).toHaveLength(0);
    expect(root.pendingJoinLink).not.toBeNull();

    core.script('app_state', { ok: signedIn(BASE) });
    await root.reloadStatus();
    root.tab = 'settings';
    const before = core.names().length;
    await root.wizardDone();
    await settle();
    const after = core.names().slice(before).filter((n) => n !== 'sessions' && n !== 'check_update');
    expect(after).toEqual(['servers', 'resolve_join_link', 'getting_started']);
    expect(core.calls('getting_started').at(-1)!.args).toEqual({ serverId: null, report: true });
    expect(root.tab).toBe('servers');
    expect(root.autoJoin).toEqual({ serverId: 1, label: 'Training' });
  });
});

describe('update requests in the server list', () => {
  it('a new request shows the banner again and checks; the same one does not', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    const checks = () => core.calls('check_update').length;
    const first = checks();
    root.updateDismissed = true;
    core.script('servers', { ok: serversReply([server(1, 'Alpha')], { update_request: { requested_at: '2026-12-01T10:00:00Z' } }) });
    await root.refreshServers();
    await settle();
    expect(root.updateDismissed).toBe(false);
    expect(checks()).toBe(first + 1);
    root.updateDismissed = true;
    await root.refreshServers();
    await settle();
    expect(root.updateDismissed).toBe(true);
    expect(checks()).toBe(first + 1);
    core.script('servers', { ok: serversReply([server(1, 'Alpha')]) });
    await root.refreshServers();
    expect(root.lastRequestedAt).toBeNull();
  });

  it('turns install progress into a percentage while an install runs', async () => {
    scriptSignedIn();
    await root.start();
    await settle();
    core.emit('update-progress', { done: 5, total: 10 });
    expect(root.updateProgress).toBeNull();
    root.updateProgress = 0;
    core.emit('update-progress', { done: 1, total: 3 });
    expect(root.updateProgress).toBe(33);
    core.emit('update-progress', { done: 7, total: 0 });
    expect(root.updateProgress).toBe(33);
    core.emit('update-progress', { done: 12, total: 10 });
    expect(root.updateProgress).toBe(100);
  });
});

describe('getting started after a sync', () => {
  it('reports a finished sync only while the checklist says recruit', async () => {
    scriptSignedIn();
    core.script('getting_started', { ok: { checklist: { recruit: true, items: [] }, training_server_id: null } });
    await root.start();
    await settle();
    expect(core.calls('getting_started').map((c) => c.args)).toEqual([{ serverId: null, report: false }]);
    core.script('getting_started', { ok: { checklist: { recruit: false, items: [] }, training_server_id: null } });
    core.emit('sync-finished', { server_id: 2, phase: 'done' });
    await settle();
    expect(core.calls('getting_started').at(-1)!.args).toEqual({ serverId: 2, report: true });
    core.emit('sync-finished', { server_id: 1, phase: 'done' });
    await settle();
    expect(core.calls('getting_started')).toHaveLength(2);
  });
});

describe('installing an update', () => {
  it('shows the failure and offers the buttons again', async () => {
    scriptSignedIn();
    await root.start();
    core.script('install_update', { error: { kind: 'error', message: 'the download was cut short' } });
    const install = root.installUpdate();
    expect(root.updateProgress).toBe(0);
    await install;
    expect(root.updateProgress).toBeNull();
    expect(root.updateError).toBe('the download was cut short');
  });
});
