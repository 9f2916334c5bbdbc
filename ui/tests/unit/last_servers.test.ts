import { beforeEach, describe, expect, it } from 'vitest';
import { LAST_SERVERS_KEY, readStoredServers, removeStoredServers, storeServers } from '../../src/lib/last_servers';
import { server } from '../support/records.js';
import { memoryStorage, type MemoryStorage } from './helpers';

const BASE = 'https://panel.sorvik.example';
let storage: MemoryStorage;

beforeEach(() => {
  storage = memoryStorage();
});

describe('the stored server list', () => {
  it('is stored as {base, community, helpUrl, servers} and read back for the same address', () => {
    const servers = [server(1, 'Alpha'), server(2, 'Bravo')];
    storeServers(BASE, { community: 'Sorvik', helpUrl: null, servers });
    expect(JSON.parse(storage.getItem(LAST_SERVERS_KEY)!)).toEqual({
      base: BASE,
      community: 'Sorvik',
      helpUrl: null,
      servers,
    });
    expect(readStoredServers(BASE)).toEqual({ community: 'Sorvik', helpUrl: null, servers });
  });

  it.each([
    ['another address', JSON.stringify({ base: 'https://other.example', community: 'X', helpUrl: null, servers: [] })],
    ['no list of servers', JSON.stringify({ base: BASE, community: 'X', helpUrl: null, servers: {} })],
    ['not an object', JSON.stringify([BASE])],
    ['a bare text', JSON.stringify('servers')],
  ])('is not used when it holds %s, and is kept', (_name, text) => {
    storage.setItem(LAST_SERVERS_KEY, text);
    expect(readStoredServers(BASE)).toBeNull();
    expect(storage.getItem(LAST_SERVERS_KEY)).toBe(text);
  });

  it('is removed when it cannot be parsed', () => {
    storage.setItem(LAST_SERVERS_KEY, '{"base":');
    expect(readStoredServers(BASE)).toBeNull();
    expect(storage.getItem(LAST_SERVERS_KEY)).toBeNull();
  });

  it('is not read without an address', () => {
    storage.setItem(LAST_SERVERS_KEY, JSON.stringify({ base: null, community: 'X', helpUrl: null, servers: [] }));
    expect(readStoredServers(null)).toBeNull();
  });

  it('is removed on request', () => {
    storeServers(BASE, { community: 'Sorvik', helpUrl: 'https://help.example', servers: [] });
    removeStoredServers();
    expect(storage.length).toBe(0);
  });

  it('ignores a storage that refuses', () => {
    const refusing = memoryStorage();
    refusing.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    expect(() => storeServers(BASE, { community: 'Sorvik', helpUrl: null, servers: [] })).not.toThrow();
  });
});
