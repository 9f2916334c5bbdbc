import { describe, expect, it } from 'vitest';
import {
  allOk,
  fileLine,
  foundBadge,
  heroStateWord,
  idleStrip,
  modBadge,
  needsAttention,
  outsideModsFolder,
  playWithoutConnectingNote,
  radioName,
  RateMeter,
  serverDlcs,
  setupHint,
  stateLabel,
  syncDetail,
  syncDisabled,
  syncShare,
  syncTitle,
  timeLeft,
  toFetch,
  bytesOf,
  type IdleFacts,
} from '../../src/lib/servers';
import type { ModStatus, Server, ServerStatus, SyncProgress } from '../../src/lib/types';

const MiB = 1024 * 1024;

function modStatus(id: number, status: string, fields: Partial<ModStatus> = {}): ModStatus {
  return { id, status, files: 1, bytes: 0, path: null, error: null, ...fields };
}

function sync(fields: Partial<SyncProgress> = {}): SyncProgress {
  return {
    server_id: 1,
    phase: 'downloading',
    paused: false,
    verify: false,
    bytes_total: 100 * MiB,
    bytes_done: 0,
    current_file: null,
    current_files: [],
    streams: 1,
    error: null,
    mods: [],
    ...fields,
  };
}

const statusOf = (mods: ModStatus[], dlcs: ServerStatus['dlcs'] = []): ServerStatus => ({ server_id: 1, mods, dlcs });

describe('server state words', () => {
  it.each([
    ['running', 'Online', 'Online'],
    ['starting', 'Starting', 'starting'],
    ['stopping', 'Stopping', 'stopping'],
    ['stopped', 'Offline', 'Offline'],
    ['crashed', 'Down', 'crashed'],
    ['maintenance', 'maintenance', 'maintenance'],
    ['constructor', 'constructor', 'constructor'],
  ])('%s: column %s, hero %s', (state, column, hero) => {
    expect(stateLabel(state)).toBe(column);
    expect(heroStateWord(state)).toBe(hero);
  });
});

describe('mod badges', () => {
  it.each([
    [undefined, true, true, 'none', 'Checking'],
    [undefined, true, false, 'none', '—'],
    [modStatus(1, 'ok'), true, false, 'ok', 'Up to date'],
    [modStatus(1, 'ok'), false, false, 'ok', 'Installed'],
    [modStatus(1, 'update', { bytes: 1536 }), true, false, 'warning', 'Update 1.5 KB'],
    [modStatus(1, 'missing', { bytes: 3 * MiB }), true, false, 'info', 'Download 3.0 MB'],
    [modStatus(1, 'workshop'), false, false, 'danger', 'Not installed'],
    [modStatus(1, 'error'), true, false, 'danger', 'Error'],
    [modStatus(1, 'unknown'), true, false, 'none', 'Needs a mods folder'],
    [modStatus(1, 'unknown'), false, false, 'none', '—'],
    [modStatus(1, 'something new'), true, false, 'none', 'Needs a mods folder'],
  ])('%o downloadable %s checking %s: %s %s', (entry, downloadable, checking, tone, text) => {
    expect(modBadge(entry, downloadable, checking)).toEqual({ tone, text });
  });
});

describe('radio names', () => {
  it.each([
    [[{ name: 'ACRE2', folder: '@acre2' }], 'ACRE2'],
    [[{ name: 'Advanced Combat Radio', folder: '@ACRE 2' }], 'ACRE2'],
    [[{ name: 'acre', folder: '2' }], 'ACRE2'],
    [[{ name: 'Task Force Radio', folder: '@tfr' }], 'TFAR'],
    [[{ name: 'TaskForce Arrowhead', folder: '@x' }], 'TFAR'],
    [[{ name: 'Task_Force', folder: '@x' }], 'TFAR'],
    [[{ name: 'Radio', folder: '@TFAR' }], 'TFAR'],
    [[{ name: 'TFAR', folder: '@tfar' }, { name: 'ACRE2', folder: '@acre2' }], 'ACRE2'],
    [[{ name: 'ACRE', folder: '@acre' }], null],
    [[{ name: 'Task  Force', folder: '@x' }], null],
    [[{ name: 'CBA_A3', folder: '@cba' }], null],
    [[], null],
  ])('%j is %s', (mods, name) => {
    expect(radioName(mods)).toBe(name);
  });
});

describe('outside the mods folder', () => {
  it.each([
    ['/home/p/mods/@cba', '/home/p/mods', false],
    ['/home/p/mods/@cba', '/home/p/mods/', false],
    ['/home/p/mods/@cba', '/home/p/mods//', false],
    ['/HOME/P/Mods/@cba', '/home/p/mods', false],
    ['C:\\Mods\\@cba', 'c:\\mods\\', false],
    ['C:\\Mods\\@cba', 'C:\\Mods', false],
    ['/mods2/@cba', '/mods', true],
    ['/mods', '/mods', true],
    ['/other/@cba', '/mods', true],
    ['/steam/workshop/content/107410/1', '/mods', true],
    [null, '/mods', false],
    ['/other/@cba', null, false],
    ['', '/mods', false],
  ])('%s against %s: %s', (path, dir, outside) => {
    expect(outsideModsFolder(path, dir)).toBe(outside);
  });

  it.each([
    ['/steam/steamapps/workshop/content/107410/450814997', true, 'Workshop'],
    ['/games/WorkShop/@cba', false, 'Workshop'],
    ['/linked/@cba', true, 'Linked folder'],
    ['/linked/@cba', false, 'Installed'],
    [null, false, 'Installed'],
  ])('found at %s (downloadable %s) shows %s', (path, downloadable, text) => {
    expect(foundBadge(path, downloadable)).toBe(text);
  });
});

describe('what to fetch and what needs attention', () => {
  const status = statusOf([
    modStatus(1, 'ok'),
    modStatus(2, 'update', { bytes: 10 }),
    modStatus(3, 'missing', { bytes: 20 }),
    modStatus(4, 'workshop', { bytes: 40 }),
    modStatus(5, 'error', { bytes: 5 }),
    modStatus(6, 'unknown', { bytes: 80 }),
  ]);

  it('fetches updates, missing mods and errors, and sums their bytes', () => {
    const list = toFetch(status);
    expect(list.map((m) => m.id)).toEqual([2, 3, 5]);
    expect(bytesOf(list)).toBe(35);
    expect(toFetch(null)).toEqual([]);
  });

  it('needs attention: every mod not ok, and while syncing every sync mod not done', () => {
    const progress = sync({
      mods: [
        { id: 1, phase: 'downloading', bytes_total: 1, bytes_done: 0, error: null },
        { id: 7, phase: 'done', bytes_total: 1, bytes_done: 1, error: null },
      ],
    });
    expect([...needsAttention(status, progress, false)].sort()).toEqual([2, 3, 4, 5, 6]);
    expect([...needsAttention(status, progress, true)].sort()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(needsAttention(null, null, false).size).toBe(0);
  });

  it.each([
    [statusOf([modStatus(1, 'ok')]), '/mods', true],
    [statusOf([]), '/mods', true],
    [statusOf([modStatus(1, 'ok')]), null, false],
    [statusOf([modStatus(1, 'ok'), modStatus(2, 'workshop')]), '/mods', false],
    [null, '/mods', false],
  ])('all ok: %j with mods folder %s is %s', (st, dir, ok) => {
    expect(allOk(st, { mods_dir: dir })).toBe(ok);
  });
});

describe('sync availability and setup hints', () => {
  const withMods = (downloadable: boolean): Server => ({
    id: 1,
    name: 'A',
    state: 'running',
    mods: [{ id: 1, name: 'm', folder: '@m', size: 1, downloadable, workshop_url: null }],
  });

  it.each([
    [false, false, '/mods', true, false],
    [true, false, '/mods', true, true],
    [false, true, '/mods', true, true],
    [false, false, null, true, true],
    [false, false, '/mods', false, true],
  ])('syncing %s, other syncing %s, mods folder %s, downloadable %s: disabled %s', (mine, other, dir, dl, off) => {
    expect(syncDisabled(mine, other, { mods_dir: dir }, withMods(dl))).toBe(off);
  });

  it.each([
    [null, null, 'Choose a folder for mods and set where Arma 3 is installed before syncing or playing.'],
    ['/mods', null, 'Set where Arma 3 is installed before playing.'],
    [null, '/arma3.exe', 'Choose a folder for mods before syncing.'],
  ])('mods %s, arma %s: %s', (mods, arma, hint) => {
    expect(setupHint({ mods_dir: mods, arma_exe: arma })).toBe(hint);
  });

  it('takes the DLCs from the status, else from the server without an installed state', () => {
    const server: Server = { id: 1, name: 'A', state: 'running', creator_dlcs: [{ folder: 'vn', name: 'S.O.G.', app_id: 1227700 }] };
    expect(serverDlcs(null, server)).toEqual([{ folder: 'vn', name: 'S.O.G.', app_id: 1227700, installed: null }]);
    const dlcs = [{ folder: 'vn', name: 'S.O.G.', app_id: 1227700, installed: true }];
    expect(serverDlcs(statusOf([], dlcs), server)).toBe(dlcs);
  });

  it.each([
    [false, false, 'The same mods and DLC, for the editor or single player'],
    [true, true, 'The same mods and DLC, for the editor or single player, with the AI mission tools in Eden'],
    [false, true, 'The same mods and DLC, for the editor or single player, with guided reviews in Eden'],
  ])('play without connecting with bridge %s and reviews %s', (bridge, reviews, text) => {
    expect(playWithoutConnectingNote({ eden_bridge: bridge, eden_reviews: reviews })).toBe(text);
  });
});

describe('transfer rate', () => {
  it('waits for half a second of samples, then measures over the last 4 s', () => {
    const meter = new RateMeter();
    expect(meter.update(sync({ bytes_done: 0 }), 10_000)).toBe(0);
    expect(meter.update(sync({ bytes_done: MiB }), 10_400)).toBe(0);
    expect(meter.update(sync({ bytes_done: 2 * MiB }), 10_500)).toBe(0);
    expect(meter.update(sync({ bytes_done: 2 * MiB }), 11_000)).toBe(2 * MiB);
    // The first sample leaves the window after 4 s; the one from 10.4 s is the oldest then.
    expect(meter.update(sync({ bytes_done: 9 * MiB }), 14_200)).toBe((8 * MiB * 1000) / 3800);
  });

  it('keeps the last rate while the oldest sample is too young', () => {
    const meter = new RateMeter();
    meter.update(sync({ bytes_done: 0 }), 0);
    expect(meter.update(sync({ bytes_done: MiB }), 1000)).toBe(MiB);
    expect(meter.update(sync({ bytes_done: 5 * MiB }), 5100)).toBe(MiB);
  });

  it.each([
    ['paused', sync({ paused: true })],
    ['checking', sync({ phase: 'checking' })],
    ['done', sync({ phase: 'done' })],
    ['no sync', null],
  ])('%s empties the samples and shows no rate; resuming starts a new window', (_, state) => {
    const meter = new RateMeter();
    meter.update(sync({ bytes_done: 0 }), 0);
    expect(meter.update(sync({ bytes_done: MiB }), 1000)).toBe(MiB);
    expect(meter.update(state, 1500)).toBe(0);
    expect(meter.update(sync({ bytes_done: 2 * MiB }), 2000)).toBe(0);
    expect(meter.update(sync({ bytes_done: 3 * MiB }), 2400)).toBe(0);
    expect(meter.update(sync({ bytes_done: 4 * MiB }), 3000)).toBe(2 * MiB);
  });

  it.each([
    [sync({ bytes_total: 100, bytes_done: 40 }), 20, 3],
    [sync({ bytes_total: 100, bytes_done: 140 }), 20, 0],
    [sync(), 0, null],
    [null, 20, null],
  ])('time left of %j at %d B/s is %s', (s, rate, left) => {
    expect(timeLeft(s, rate)).toBe(left);
  });
});

describe('the sync strip', () => {
  const checkingMods = [
    { id: 1, phase: 'done', bytes_total: 0, bytes_done: 0, error: null },
    { id: 2, phase: 'checking', bytes_total: 0, bytes_done: 0, error: null },
    { id: 3, phase: 'waiting', bytes_total: 0, bytes_done: 0, error: null },
    { id: 4, phase: 'queued', bytes_total: 0, bytes_done: 0, error: null },
  ];

  it.each([
    [sync({ phase: 'checking', verify: true }), 'Verifying files'],
    [sync({ phase: 'checking' }), 'Checking files'],
    [sync({ paused: true }), 'Paused'],
    [sync(), 'Downloading'],
  ])('title of %j is %s', (s, title) => {
    expect(syncTitle(s)).toBe(title);
  });

  it.each([
    [sync({ phase: 'checking', mods: checkingMods }), 0, '2 of 4 mods checked'],
    [sync({ bytes_done: 25 * MiB }), 0, '25.0 MB of 100.0 MB'],
    [sync({ bytes_done: 25 * MiB, streams: 4 }), 0, '25.0 MB of 100.0 MB · 4 streams'],
    [sync({ bytes_done: 25 * MiB, streams: 1 }), 5 * MiB, '25.0 MB of 100.0 MB · 5.0 MB/s · 15 s left'],
    [sync({ bytes_done: 40 * MiB, streams: 2 }), 0.5 * MiB, '40.0 MB of 100.0 MB · 512.0 KB/s · 2 min left · 2 streams'],
  ])('detail of %j at %d B/s is %s', (s, rate, text) => {
    expect(syncDetail(s, rate)).toBe(text);
  });

  it('measures the bar in mods checked while checking, else in bytes', () => {
    expect(syncShare(sync({ phase: 'checking', mods: checkingMods }))).toBe(0.5);
    expect(syncShare(sync({ phase: 'checking' }))).toBe(0);
    expect(syncShare(sync({ bytes_done: 25 * MiB }))).toBe(0.25);
    expect(syncShare(sync({ bytes_total: 0 }))).toBe(0);
  });

  it.each([
    [sync({ current_file: 'a.pbo', current_files: ['a.pbo', 'b.pbo', 'c.pbo'] }), '\u2068a.pbo\u2069 and 2 more'],
    [sync({ current_file: 'a.pbo', current_files: ['a.pbo'] }), '\u2068a.pbo\u2069'],
    [sync({ phase: 'checking', current_file: 'a.pbo', current_files: ['a.pbo'] }), 'Hashing \u2068a.pbo\u2069'],
    [sync({ current_file: null, current_files: [] }), ''],
  ])('file line of %j is %s', (s, text) => {
    expect(fileLine(s)).toBe(text);
  });

  const facts = (f: Partial<IdleFacts>): IdleFacts => ({
    checking: false,
    mySync: null,
    status: statusOf([]),
    allOk: false,
    dlcMissing: 0,
    modCount: 3,
    dlcCount: 0,
    toFetch: 0,
    toFetchBytes: 0,
    workshopMissing: 0,
    modsDir: '/mods',
    ...f,
  });

  it.each([
    [{ checking: true, allOk: true }, 'Checking your mods…', ''],
    [{ mySync: sync({ phase: 'failed' }), allOk: true }, 'Sync finished with errors', ''],
    [{ allOk: true, dlcMissing: 2 }, "Mods are up to date, but you're missing 2 DLC", ''],
    [{ allOk: true }, 'Ready to play', '· 3 mods up to date'],
    [{ allOk: true, modCount: 1, dlcCount: 2 }, 'Ready to play', '· 1 mod up to date and 2 DLC'],
    [{ toFetch: 1, toFetchBytes: 1536 }, '1 mod to download', '· 1.5 KB'],
    [{ toFetch: 2, toFetchBytes: MiB, mySync: sync({ phase: 'cancelled' }) }, '2 mods to download', '· 1.0 MB · sync cancelled'],
    [{ workshopMissing: 1 }, '1 Workshop mod missing', '· subscribe on the Workshop'],
    [{ workshopMissing: 3 }, '3 Workshop mods missing', '· subscribe on the Workshop'],
    [{}, 'Some mods need attention', ''],
    [{ modsDir: null }, 'Choose a mods folder to check your mods', ''],
    [{ status: null }, 'Mods not checked yet', ''],
  ])('idle strip for %j: %s %s', (f, text, muted) => {
    expect(idleStrip(facts(f))).toEqual({ text, muted });
  });
});
