// Outside text in every view, in Chromium against the built page: each name, path and message
// the core or the panel gives is planted with a right-to-left override (after a paragraph end,
// and without one), and every line of the page's own words that holds one must hold it in an
// isolate, and draw its words in order. A line that is one planted value alone may hold it as it is.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import {
  fullServer,
  info,
  launchResult,
  mod,
  modStatus,
  PROTON_READY,
  RADIO_KEY,
  serversReply,
  serverStatus,
  signedIn,
  startReplies,
  status,
  syncProgress,
  transcripts,
} from '../support/records.js';
import { closeChecked, harnessForFile, Window } from './harness.mjs';
import { outsideTextFaults } from './outside_text.mjs';

const BASE = 'https://panel.sorvik.example';
const NOW = Date.parse('2026-01-11T18:00:00Z');
const at = (minutes) => new Date(NOW + minutes * 60_000).toISOString();

let win;
let expectedProblems;

const harness = harnessForFile();

beforeEach(() => {
  win = new Window(harness.server, { timezoneId: 'Europe/London' });
  expectedProblems = [];
});

afterEach(() => closeChecked(win, { secret: RADIO_KEY, expectedProblems }));

const button = (name) => win.page.getByRole('button', { name, exact: true });
const tab = (name) => win.page.getByRole('tab', { name, exact: true });

// Outside values for one run: each a word naming its field, then a right-to-left override with
// `before` ahead of it, so a line that lets one out shows which. `planted` holds them all.
function plant(before) {
  const planted = [];
  const name = (word) => {
    const value = `${word} Co Al${before}\u202epha`;
    planted.push(value);
    return value;
  };
  const path = (word) => {
    const value = `/home/p/${name(word)}`;
    planted.push(value);
    return value;
  };
  return { planted, name, path };
}

// A signed-in launcher whose every outside text is planted: the settings, the panel's servers,
// sessions, checklist and release, and what the core finds on the machine.
function world({ name, path, planted }, settingsFields = {}, { requested = true } = {}) {
  const settings = {
    community: name('community'),
    mods_dir: path('mods'),
    arma_exe: `${path('arma')}/arma3_x64.exe`,
    player: { id: 42, name: name('player'), avatar: null },
    arma_profile: name('profile'),
    teamspeak_exe: path('chosen-ts'),
    linked_mod_dirs: [path('linked')],
    proton_dir: path('proton-dir'),
    ...settingsFields,
  };
  planted.push(settings.arma_exe);
  const appState = { ...signedIn(BASE, settings), eden_available: true };
  const mods = [
    mod(11, name('mod'), { folder: name('folder'), size: 1024 }),
    mod(12, name('mod2'), { folder: name('folder2'), size: 2048, workshop_url: 'https://steamcommunity.example/1' }),
  ];
  const alpha = fullServer(1, name('server'), {
    hostname: name('hostname'),
    host: name('host'),
    mission: name('mission'),
    max_players: 40,
    mods,
    creator_dlcs: [{ folder: name('dlc-folder'), name: name('dlc'), app_id: 1 }],
  });
  const bravo = fullServer(2, name('server2'));
  const session = (id, serverId, fields = {}) => ({
    id, remote_id: null, title: name(`session${id}`), starts_at: at(30), ends_at: at(180), shown_until: null,
    url: `${BASE}/sessions/${id}`, server_id: serverId, attended: false, missions: [], ...fields,
  });
  const mission = { title: name('mission-title'), map: name('map'), slot_count: 12, filename: name('mission-file'), installed: false, briefing: name('briefing') };
  const checklist = { recruit: true, graduated: false, start_here_url: null, sessions: { attended: 1, needed: 3 }, items: [{ key: 'rules', label: name('item'), done: false, url: null }] };
  const proton = { ...PROTON_READY, proton: { ...PROTON_READY.proton, version: name('proton'), compat_data: path('prefix'), proton_dir: path('proton') } };
  const radio = { radio: name('radio'), teamspeak: null, mod_path: path('radio-mod'), plugin: null, error: name('radio-error') };
  const release = { version: name('version'), auto: true, url: `${BASE}/download` };
  return startReplies(appState, [
    ['servers', { ok: serversReply([alpha, bravo], { community: name('community'), update_request: requested ? { requested_at: at(-60) } : null }) }],
    ['server_status', { ok: serverStatus(1, [modStatus(11, 'ok', { path: path('workshop') }), modStatus(12, 'error', { error: name('mod-error') })], [{ folder: name('dlc-folder'), name: name('dlc'), app_id: 1, installed: false }]) }],
    ['sessions', { ok: { timezone: 'Europe/London', sessions: [session(5, 1, { missions: [mission] }), session(6, 2)] } }],
    ['getting_started', { ok: { checklist, training_server_id: null } }],
    ['radio_status', { ok: radio }],
    ['radio_transcripts', { ok: transcripts({ available: true, orvex_enabled: true, verified: true, consent: true, notice_seen: true, error: name('transcripts-error') }) }],
    ['check_update', { ok: release }],
    ['install_update', { error: { kind: 'error', message: name('update-error') } }],
    ['proton_status', { ok: proton }],
    // The stored profile isn't among those found, so it is offered as not found.
    ['list_profiles', { ok: [{ name: name('profile1'), path: path('profile1-path'), default: true }, { name: name('profile2'), path: path('profile2-path'), default: false }] }],
    ['workshop_dirs', { ok: [path('workshop-dir')] }],
    ['detect_teamspeak', { ok: path('found-ts') }],
    ['ts_link_status', { ok: { link: { ts_uid: 'abc=', nickname: name('nickname'), linked_at: at(-600) }, available: true } }],
    ['play', { ok: launchResult({ missing: [name('missing')], teamspeak: name('teamspeak') }) }, { ok: launchResult({ command_line: name('command'), teamspeak: name('teamspeak') }) }],
    ['resolve_join_link', { ok: { server_id: 2, session_title: name('join-title') } }, { error: { kind: 'error', message: name('join-error') } }],
    ['start_sync', { ok: null }],
    ['finish_setup', { ok: appState }],
  ]);
}

// Collects the page's faults step by step; each fault once, with the first step that showed it.
function faultLog(planted) {
  const seen = new Map();
  return {
    async check(step) {
      for (const fault of await outsideTextFaults(win.page, planted)) if (!seen.has(fault)) seen.set(fault, step);
    },
    get faults() {
      return [...seen].map(([fault, step]) => `${step}: ${fault}`);
    },
  };
}

const RUNS = [
  ['an override', ''],
  ['a paragraph end and an override', '\u2029'],
];

for (const [what, before] of RUNS) {
  describe(`outside text holding ${what}`, () => {
    it('is isolated in every line of the signed-in views, and their words draw in order', async () => {
      const planting = plant(before);
      const { name, path } = planting;
      await win.open(world(planting), { now: NOW });
      const log = faultLog(planting.planted);
      const view = win.page.locator('.server-view');
      await view.locator('.hostname').waitFor();
      await win.page.locator('.banner.update').waitFor();
      await win.page.locator('[data-session="6"] button.free-text').waitFor();
      await view.getByText('for radio, which needs TeamSpeak 3').waitFor();
      await log.check('the server view');

      await win.emit('sync-progress', syncProgress(1, { phase: 'checking', current_file: path('hashed'), current_files: [path('hashed')], mods: [{ id: 11, phase: 'checking', bytes_total: 0, bytes_done: 0, error: null }] }));
      await win.page.locator('[data-strip] .file-line').getByText('Hashing').waitFor();
      await log.check('a check');
      await win.emit('sync-progress', syncProgress(1, {
        phase: 'downloading', bytes_total: 3072, bytes_done: 1024, streams: 2,
        current_file: path('file'), current_files: [path('file'), path('file2')],
        mods: [{ id: 11, phase: 'failed', bytes_total: 1024, bytes_done: 0, error: name('sync-mod-error') }, { id: 12, phase: 'downloading', bytes_total: 2048, bytes_done: 1024, error: null }],
      }));
      await win.page.locator('[data-strip] .file-line').getByText('and 1 more').waitFor();
      await log.check('a sync');
      await win.emit('sync-finished', syncProgress(1, { phase: 'failed', error: name('sync-error') }));
      await view.getByText(name('sync-error'), { exact: true }).waitFor();
      await log.check('a failed sync');

      await view.getByRole('button', { name: 'Play', exact: true }).click();
      await view.locator('.missing').waitFor();
      await log.check('missing mods');
      await button('Play anyway').click();
      await view.locator('.launched').getByRole('button', { name: 'Details' }).click();
      await view.locator('.command-line').waitFor();
      await log.check('a launch');

      await win.page.locator('.banner.update').getByRole('button', { name: 'Update and restart' }).click();
      await win.page.locator('.banner.update .error-text').waitFor();
      await log.check('a failed update');

      await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('join-link')), 'the join-link listener');
      await win.emit('join-link', { session: 5, server: null, community: null });
      await win.page.locator('.banner.join').getByText('from the website').waitFor();
      await log.check('a join link');
      await win.emit('join-link', { session: 6, server: null, community: null });
      await win.page.locator('.banner.join').getByText("Couldn't follow").waitFor();
      await log.check("a join link that can't be followed");

      await win.page.locator('.account-button').click();
      await win.page.getByRole('menu').waitFor();
      await log.check('the account menu');
      await win.page.keyboard.press('Escape');

      await tab('Tracker').click();
      await win.page.locator('.tracker-session').first().waitFor();
      await log.check('the Tracker tab');

      // Every pane is in the page, hidden but one; each is shown in turn to be drawn.
      await tab('Settings').click();
      await win.page.locator('.ts-identity').getByText('Linked to').waitFor({ state: 'attached' });
      await win.page.locator('.proton').getByText("Arma's Proton prefix is ready").waitFor({ state: 'attached' });
      await win.page.locator('.radio').getByText('Last problem').waitFor({ state: 'attached' });
      for (const pane of ['Game', 'Mods and downloads', 'TeamSpeak', 'Sessions and tools', 'Community']) {
        await button(pane).click();
        await log.check(`the Settings pane ${pane}`);
      }

      await win.open(world(planting, {}, { requested: false }), { now: NOW });
      await win.page.locator('.banner.update').getByText('Update available').waitFor();
      await log.check('an update nobody asked for');
      assert.deepEqual(log.faults, []);
    });

    it('is isolated in every step of the setup, and their words draw in order', async () => {
      const planting = plant(before);
      await win.open(world(planting, { setup_version: 0 }), { now: NOW });
      const log = faultLog(planting.planted);
      const eyebrow = win.page.locator('.wizard .main > .eyebrow');
      for (let n = 1; n <= 7; n += 1) {
        await win.until(async () => (await eyebrow.textContent()) === `Step ${n} of 7`, `step ${n}`);
        if (n === 5) await win.page.locator('.ts-identity').getByText('Linked to').waitFor();
        await log.check(`step ${n}`);
        if (n < 7) await win.page.locator('.wizard .main > .foot .btn.primary').click();
      }
      await win.page.locator('.wizard dd').getByText('Linked to').waitFor();
      await log.check('the summary');
      assert.deepEqual(log.faults, []);
    });

    it('is isolated in the welcome and on a failed start, and their words draw in order', async () => {
      const { planted, name } = plant(before);
      const log = faultLog(planted);
      await win.open(startReplies(status(), [['check_url', { ok: { base_url: BASE, info: info({ name: name('community'), enabled: false }) } }]]));
      await win.page.getByLabel('Community address').fill('panel.sorvik.example');
      await button('Continue').click();
      await win.page.getByText("hasn't turned on the player launcher yet").waitFor();
      await log.check('a community with the launcher off');

      const saved = status({ base_url: BASE, community: name('community') });
      await win.open(startReplies(saved, [['check_url', { ok: { base_url: BASE, info: info({ name: name('community2'), sso_label: name('sign-in') }) } }]]));
      await button(name('sign-in')).waitFor();
      await log.check('the sign-in');

      await win.open(startReplies(saved, [['app_state', { fail: name('start-error') }]]));
      await win.page.getByText("Couldn't load the launcher's state").waitFor();
      await log.check('a failed start');
      expectedProblems = [name('start-error')];
      assert.deepEqual(log.faults, []);
    });
  });
}
