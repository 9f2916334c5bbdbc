import { describe, expect, it } from 'vitest';
import {
  advancedCount,
  folderNextToArma,
  foldersReady,
  launchForm,
  launchFormChanged,
  launchOptions,
  positiveWhole,
} from '../../src/lib/game_settings';
import type { LaunchOptions } from '../../src/lib/types';
import { defaultSettings } from '../support/records.js';

const saved = (fields: Partial<LaunchOptions> = {}): LaunchOptions => ({ ...defaultSettings().launch, ...fields });

describe('the folders', () => {
  it.each([
    ['/games/Arma 3/arma3_x64.exe', '/mods', true],
    ['  /games/Arma 3/ARMA3_X64.EXE  ', '/mods', true],
    ['/games/Arma 3/arma3_x64.exe', '   ', false],
    ['/games/Arma 3/arma3_x64.exe', '', false],
    ['/games/Arma 3', '/mods', false],
    ['/games/Arma 3/arma3_x64.exe.bak', '/mods', false],
    ['', '/mods', false],
  ])('Arma %s with mods %s: ready %s', (arma, mods, ready) => {
    expect(foldersReady(arma, mods)).toBe(ready);
  });

  it.each([
    ['/games/Arma 3/arma3_x64.exe', 'linux', '/games/Arma 3/!Orvex'],
    ['C:\\Steam\\steamapps\\common\\Arma 3\\arma3_x64.exe', 'windows', 'C:\\Steam\\steamapps\\common\\Arma 3\\!Orvex'],
    ['D:/Arma 3/arma3_x64.exe', 'windows', 'D:/Arma 3\\!Orvex'],
    ['arma3_x64.exe', 'linux', '/!Orvex'],
  ])('beside %s on %s: %s', (arma, platform, folder) => {
    expect(folderNextToArma(arma, platform)).toBe(folder);
  });
});

describe('launch options', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['0', null],
    ['-3', null],
    ['four', null],
    ['2.7', 2],
    ['0.5', null],
    [' 8 ', 8],
    ['Infinity', null],
    ['1e3', 1000],
  ])('the number field %j saves %s', (text, value) => {
    expect(positiveWhole(text)).toBe(value);
  });

  it.each([
    [null, false, false, false, false],
    [0, true, false, false, false],
    [1, true, true, false, false],
    [2, true, false, true, false],
    [4, true, false, false, true],
    [7, true, true, true, true],
    [5, true, true, false, true],
  ])('ex_threads %s reads as on %s, file %s, textures %s, geometry %s and comes back the same', (threads, on, file, tex, geo) => {
    const form = launchForm(saved({ ex_threads: threads }));
    expect([form.extraThreadsOn, form.fileOps, form.textures, form.geometry]).toEqual([on, file, tex, geo]);
    expect(launchOptions(form).ex_threads).toBe(threads);
  });

  it('"Set extra threads" alone saves 0, and the bits without it save nothing', () => {
    const form = launchForm(saved());
    expect(launchOptions({ ...form, extraThreadsOn: true }).ex_threads).toBe(0);
    expect(launchOptions({ ...form, fileOps: true, geometry: true }).ex_threads).toBeNull();
  });

  it('trims texts, empties them to null, and keeps the keys in the order the core writes', () => {
    const form = { ...launchForm(saved()), unit: '  42 ', par_file: '   ', malloc: ' mimalloc ', profiles_dir: '', extra: '  -noSound  ', cpu_count: '2.7' };
    const options = launchOptions(form);
    expect(Object.keys(options)).toEqual(Object.keys(defaultSettings().launch));
    expect(options).toMatchObject({ unit: '42', par_file: null, malloc: 'mimalloc', profiles_dir: null, extra: '-noSound', cpu_count: 2 });
  });

  it('an unchanged form compares equal; a ticked and unticked box too', () => {
    const record = saved({ cpu_count: 4, ex_threads: 3, unit: 'u1', extra: '-debug' });
    const form = launchForm(record);
    expect(launchFormChanged(form, record)).toBe(false);
    expect(launchFormChanged({ ...form, window: !form.window }, record)).toBe(true);
    expect(launchFormChanged({ ...form, cpu_count: '4.9' }, record)).toBe(false);
    expect(launchFormChanged({ ...form, extra: ' -debug ' }, record)).toBe(false);
  });

  it.each([
    [{}, 0],
    [{ skip_logos: false, window: true, unit: 'x' }, 0],
    [{ ex_threads: 0 }, 1],
    [{ cpu_count: 0 }, 0],
    [{ cpu_count: 4, max_mem: 8192, malloc: 'system', extra: '-debug' }, 4],
    [{ par_file: 'p.par', check_signatures: true, enable_ht: true, huge_pages: true, max_vram: 1, file_patching: true, no_logs: true, profiles_dir: '/p', ex_threads: 7 }, 9],
  ])('%j counts %d advanced settings', (fields, count) => {
    expect(advancedCount(saved(fields))).toBe(count);
  });
});
