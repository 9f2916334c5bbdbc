import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { installFakeCore } from '../support/fake_core.js';
import { shellPageScript } from '../support/shell_script.js';

export const contract = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../contract/commands.json', import.meta.url)), 'utf8'),
);

const pageScript = shellPageScript();

export type FakeCore = ReturnType<typeof installFakeCore>;

// A fresh fake core behind a fresh copy of the shell's page script.
export function fakeCore(): FakeCore {
  const window: Record<string, unknown> = {};
  const core = installFakeCore(window, contract);
  new Function('window', pageScript)(window);
  (globalThis as Record<string, unknown>).orvexShell = window.orvexShell;
  return core;
}

export class MemoryStorage implements Storage {
  #items = new Map<string, string>();
  get length() {
    return this.#items.size;
  }
  clear() {
    this.#items.clear();
  }
  getItem(key: string) {
    return this.#items.has(key) ? this.#items.get(key)! : null;
  }
  key(index: number) {
    return Array.from(this.#items.keys())[index] ?? null;
  }
  removeItem(key: string) {
    this.#items.delete(key);
  }
  setItem(key: string, value: string) {
    this.#items.set(key, String(value));
  }
}

export function memoryStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  (globalThis as { localStorage?: Storage }).localStorage = storage;
  return storage;
}

// Lets every pending promise callback run.
export async function settle(rounds = 40): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
