import { beforeEach, describe, expect, it } from 'vitest';
import { choosePath, invoke, listen } from '../../src/lib/bridge';
import { fakeCore, settle, type FakeCore } from './helpers';

let core: FakeCore;

beforeEach(() => {
  core = fakeCore();
});

describe('invoke', () => {
  it('resolves with the parsed reply', async () => {
    core.script('log_folder', { ok: '/home/p/.config/x/logs' });
    await expect(invoke('log_folder')).resolves.toBe('/home/p/.config/x/logs');
    core.script('take_join_link', { ok: null });
    await expect(invoke('take_join_link')).resolves.toBeNull();
  });

  it('keeps the later value of a repeated key', async () => {
    core.script('radio_transcripts', {
      raw: '{"available":true,"notice_seen":false,"consent":null,"notice_seen":true}',
    });
    const reply = await invoke<Record<string, unknown>>('radio_transcripts');
    expect(reply.notice_seen).toBe(true);
  });

  it('rejects with the command error object', async () => {
    core.script('sign_in', { error: { kind: 'cancelled', message: 'cancelled' } });
    await expect(invoke('sign_in')).rejects.toEqual({ kind: 'cancelled', message: 'cancelled' });
  });

  it('rejects with the framework text as it is', async () => {
    await expect(invoke('App_state')).rejects.toBe('Command App_state not found');
  });
});

describe('listen', () => {
  it('hands over parsed payloads until unlistened', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('radio-transcripts', (p) => seen.push(p));
    core.emitRaw('radio-transcripts', '{"notice_seen":false,"sent":3,"notice_seen":true}');
    core.emit('radio-transcripts', { sent: 4 });
    unlisten();
    core.emit('radio-transcripts', { sent: 5 });
    await settle();
    expect(seen).toEqual([{ notice_seen: true, sent: 3 }, { sent: 4 }]);
    expect(core.listening('radio-transcripts')).toBe(false);
  });

  it('listens through the shell, which asks for and drops each listener', async () => {
    const unlisten = await listen('join-link', () => {});
    expect(core.calls('plugin:event|listen').map((c) => c.args)).toEqual([{ event: 'join-link', handler: expect.any(Number) }]);
    unlisten();
    await settle();
    const id = core.calls('plugin:event|listen')[0].args.handler;
    expect(core.calls('plugin:event|unlisten').map((c) => c.args)).toEqual([{ event: 'join-link', eventId: id }]);
  });
});

describe('choosePath', () => {
  it.each([
    ['a chosen path', '/games/arma3/arma3_x64.exe', '/games/arma3/arma3_x64.exe'],
    ['a cancelled dialog', null, null],
    ['several paths', ['/a', '/b'], null],
  ])('%s gives %s', async (_name, reply, expected) => {
    core.script('plugin:dialog|open', { ok: reply });
    await expect(choosePath({ directory: false, title: 'Arma 3' })).resolves.toEqual(expected);
  });

  it('sends the options, leaving out an empty starting path', async () => {
    core.script('plugin:dialog|open', { ok: null });
    await choosePath({ directory: true, title: 'Mods folder', defaultPath: '' });
    await choosePath({
      directory: false,
      title: 'Arma 3',
      defaultPath: '/games',
      filters: [{ name: 'Arma 3', extensions: ['exe'] }],
    });
    expect(core.calls('plugin:dialog|open').map((c) => c.args)).toEqual([
      { directory: true, title: 'Mods folder' },
      {
        directory: false,
        title: 'Arma 3',
        defaultPath: '/games',
        filters: [{ name: 'Arma 3', extensions: ['exe'] }],
      },
    ]);
  });
});

// The browser tests rely on the fake refusing calls exactly as the core would.
describe('the fake core', () => {
  it.each([
    ['app_state', {}, null],
    ['App_state', {}, 'Command App_state not found'],
    ['app_state ', {}, 'Command app_state  not found'],
    [
      'set_prefetch_missions',
      { enabled: 'true' },
      'invalid args `enabled` for command `set_prefetch_missions`: invalid type: string "true", expected a boolean',
    ],
    [
      'start_sync',
      { verify: false },
      'invalid args `serverId` for command `start_sync`: command start_sync missing required key serverId',
    ],
    [
      'start_sync',
      { serverId: 1.5, verify: false },
      'invalid args `serverId` for command `start_sync`: invalid type: floating point `1.5`, expected i64',
    ],
    ['start_sync', { serverId: -4, verify: false }, null],
    ['set_launch_prefs', { openTeamspeak: true }, null],
    ['getting_started', { serverId: null, report: true }, null],
    ['open_url', { url: 'https://x.example', extra: 1 }, null],
    [
      'open_url',
      { url: null },
      'invalid args `url` for command `open_url`: invalid type: null, expected a string',
    ],
    ['log_ui_error', {}, 'invalid args `message` for command `log_ui_error`: command log_ui_error missing required key message'],
    ['plugin:event|listen', { event: 'x', handler: 1 }, null],
    ['plugin:event|listen', { handler: 1 }, 'invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event'],
    ['plugin:dialog|open', { directory: 'yes' }, 'invalid args `directory` for command `plugin:dialog|open`: invalid type: string "yes", expected a boolean'],
    ['plugin:dialog|save', {}, 'Command plugin:dialog|save not allowed by ACL'],
  ])('%s %j', async (name, args, refusal) => {
    core.script(name, { ok: null });
    const outcome = await invoke(name, args).then(
      () => null,
      (reason: unknown) => reason,
    );
    expect(outcome).toBe(refusal);
  });

  it('holds a reply until its gate opens', async () => {
    core.script('me', { ok: { id: 1, name: 'a', avatar: null }, gate: 'me' });
    let done = false;
    const pending = invoke('me').then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    core.open('me');
    await pending;
    expect(done).toBe(true);
  });
});
