import { describe, expect, it } from 'vitest';
import {
  addLinked,
  automaticLabel,
  fastestText,
  lastLearned,
  likelyClient,
  modPrefsChanged,
  streamsNote,
  workshopNotLinked,
} from '../../src/lib/mod_settings';

describe('other mod folders', () => {
  it.each([
    [['/a/Mods'], '/a/mods', ['/a/Mods']],
    [['/a/Mods'], '/b/mods', ['/a/Mods', '/b/mods']],
    [[], '/b', ['/b']],
  ])('adding to %j the folder %s gives %j', (linked, folder, result) => {
    expect(addLinked(linked, folder)).toEqual(result);
  });

  it('lists Workshop folders not already linked, in any case', () => {
    expect(workshopNotLinked(['/steam/Workshop/107410', '/other/w'], ['/STEAM/workshop/107410'])).toEqual(['/other/w']);
  });

  it.each([
    ['https://panel.sorvik.example', { 'https://panel.sorvik.example': 6 }, 6],
    ['https://panel.sorvik.example//', { 'https://panel.sorvik.example': 6 }, 6],
    ['https://panel.sorvik.example', { 'https://panel.sorvik.example/': 6 }, null],
    ['https://panel.sorvik.example', { 'https://other.example': 3 }, null],
    [null, { 'https://panel.sorvik.example': 6 }, null],
  ])('learned for %s in %j: %s', (base, learned, value) => {
    expect(lastLearned({ base_url: base, learned_streams: learned })).toBe(value);
  });

  it.each([
    [null, 'Automatic'],
    [6, 'Automatic (6 last time)'],
  ])('the first choice with %s learned reads %s', (learned, label) => {
    expect(automaticLabel(learned)).toBe(label);
  });

  it.each([
    [1, 'Always download 1 file at once.'],
    [4, 'Always download 4 files at once.'],
  ])('fixed at %d: %s', (n, note) => {
    expect(streamsNote(n)).toBe(note);
  });

  const settings = { linked_mod_dirs: ['/a', '/b'], remove_unknown_files: false, download_streams: null };
  it.each([
    [['/a', '/b'], false, null, false],
    [['/a'], false, null, true],
    [['/b', '/a'], false, null, true],
    [['/a', '/b'], true, null, true],
    [['/a', '/b'], false, 3, true],
  ])('%j, remove %s, streams %s: changed %s', (linked, remove, streams, changed) => {
    expect(modPrefsChanged(linked, remove, streams, settings)).toBe(changed);
  });
});

describe('download speed and TeamSpeak identity', () => {
  it.each([
    [1, null, 'Fastest at 1 file at once. Syncs start there and keep adjusting. '],
    [4, 2, 'Fastest at 4 files at once. Syncs start there and keep adjusting. (Settings has downloads fixed at 2; set Download streams to Automatic to use this.)'],
  ])('best %d with fixed %s', (best, fixed, text) => {
    expect(fastestText(best, fixed)).toBe(text);
  });

  const clients = [
    { clid: 1, nickname: 'Medic' },
    { clid: 2, nickname: 'rifleman' },
    { clid: 3, nickname: 'Kestrel' },
  ];
  it.each([
    ['Rifleman', 'Kestrel', 2],
    ['', 'kestrel', 3],
    ['Sniper', 'Kestrel', 3],
    ['Sniper', null, null],
  ])('profile %s, player %s: client %s', (profile, player, clid) => {
    expect(likelyClient(clients, profile, player)?.clid ?? null).toBe(clid);
  });
});
