// The game settings sections' rules: the folders' ready flag, the folder next to Arma 3, and the
// launch options form with its way back to the record the core reads.
import type { LaunchOptions } from './types';

export function foldersReady(armaExe: string, modsDir: string): boolean {
  return armaExe.trim().toLowerCase().endsWith('.exe') && modsDir.trim() !== '';
}

// "!Orvex" beside the Arma 3 program, joined the way the platform writes paths.
export function folderNextToArma(armaExe: string, platform: string): string {
  const cut = Math.max(armaExe.lastIndexOf('/'), armaExe.lastIndexOf('\\'));
  const folder = cut >= 0 ? armaExe.slice(0, cut) : '';
  return `${folder}${platform === 'linux' ? '/' : '\\'}!Orvex`;
}

export interface LaunchForm {
  skip_logos: boolean;
  window: boolean;
  empty_world: boolean;
  show_script_errors: boolean;
  no_pause: boolean;
  unit: string;
  par_file: string;
  malloc: string;
  profiles_dir: string;
  cpu_count: string;
  max_mem: string;
  max_vram: string;
  extraThreadsOn: boolean;
  fileOps: boolean;
  textures: boolean;
  geometry: boolean;
  check_signatures: boolean;
  enable_ht: boolean;
  huge_pages: boolean;
  file_patching: boolean;
  no_logs: boolean;
  extra: string;
}

const numberText = (n: number | null) => (n === null || n === undefined ? '' : String(n));

export function launchForm(o: LaunchOptions): LaunchForm {
  const threads = o.ex_threads ?? 0;
  return {
    skip_logos: o.skip_logos,
    window: o.window,
    empty_world: o.empty_world,
    show_script_errors: o.show_script_errors,
    no_pause: o.no_pause,
    unit: o.unit ?? '',
    par_file: o.par_file ?? '',
    malloc: o.malloc ?? '',
    profiles_dir: o.profiles_dir ?? '',
    cpu_count: numberText(o.cpu_count),
    max_mem: numberText(o.max_mem),
    max_vram: numberText(o.max_vram),
    extraThreadsOn: o.ex_threads !== null && o.ex_threads !== undefined,
    fileOps: (threads & 1) !== 0,
    textures: (threads & 2) !== 0,
    geometry: (threads & 4) !== 0,
    check_signatures: o.check_signatures,
    enable_ht: o.enable_ht,
    huge_pages: o.huge_pages,
    file_patching: o.file_patching,
    no_logs: o.no_logs,
    extra: o.extra,
  };
}

function optionalText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

// Automatic (null) unless the text is a finite number whose whole part is above 0.
export function positiveWhole(text: string): number | null {
  if (String(text).trim() === '') return null;
  const value = Math.floor(Number(text));
  return Number.isFinite(value) && value > 0 ? value : null;
}

// The record in the key order the core writes, so an unchanged form compares equal.
export function launchOptions(f: LaunchForm): LaunchOptions {
  return {
    skip_logos: f.skip_logos,
    window: f.window,
    empty_world: f.empty_world,
    show_script_errors: f.show_script_errors,
    no_pause: f.no_pause,
    unit: optionalText(f.unit),
    par_file: optionalText(f.par_file),
    check_signatures: f.check_signatures,
    cpu_count: positiveWhole(f.cpu_count),
    ex_threads: f.extraThreadsOn ? (f.fileOps ? 1 : 0) + (f.textures ? 2 : 0) + (f.geometry ? 4 : 0) : null,
    enable_ht: f.enable_ht,
    malloc: optionalText(f.malloc),
    huge_pages: f.huge_pages,
    max_mem: positiveWhole(f.max_mem),
    max_vram: positiveWhole(f.max_vram),
    file_patching: f.file_patching,
    no_logs: f.no_logs,
    profiles_dir: optionalText(f.profiles_dir),
    extra: f.extra.trim(),
  };
}

export function launchFormChanged(f: LaunchForm, saved: LaunchOptions): boolean {
  return JSON.stringify(launchOptions(f)) !== JSON.stringify(saved);
}

const isSet = (v: unknown) => v === true || (typeof v === 'number' && v !== 0) || (typeof v === 'string' && v !== '');

export function advancedCount(o: LaunchOptions): number {
  const values: unknown[] = [
    o.par_file,
    o.check_signatures,
    o.cpu_count,
    o.enable_ht,
    o.malloc,
    o.huge_pages,
    o.max_mem,
    o.max_vram,
    o.file_patching,
    o.no_logs,
    o.profiles_dir,
    o.extra,
  ];
  return values.filter(isSet).length + (o.ex_threads !== null && o.ex_threads !== undefined ? 1 : 0);
}
