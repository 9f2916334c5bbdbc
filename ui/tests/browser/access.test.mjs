// Keyboard, screen-reader and first-impression journeys of the welcome screen and the header,
// in Chromium against the built page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { transformWithEsbuild } from 'vite';
import {
  defaultSettings,
  fullServer,
  info,
  launchResult,
  mod,
  modStatus,
  PLAYER,
  serversReply,
  serverStatus,
  signedIn,
  startReplies,
  status,
  syncProgress,
  transcripts,
} from '../support/records.js';
import { closeChecked, harnessForFile, Window } from './harness.mjs';

const BASE = 'https://panel.sorvik.example';
const READY = { mods_dir: '/home/p/mods', arma_exe: '/games/arma3/arma3_x64.exe' };

let win;

const harness = harnessForFile();

beforeEach(() => {
  win = new Window(harness.server);
});

afterEach(() => closeChecked(win));

const core = (appState, more = []) => startReplies(appState, more);

const button = (name) => win.page.getByRole('button', { name, exact: true });
const press = (key) => win.page.keyboard.press(key);
const argsOf = async (name) => (await win.calls(name)).map((c) => c.args);
const countIs = (name, n) => win.until(async () => (await win.callCount(name)) === n, `${n} calls of ${name}`);
const tab = (name) => win.page.getByRole('tab', { name, exact: true });
const visible = async (locator) => (await locator.count()) > 0 && (await locator.first().isVisible());

// What the keyboard is on: the focused element's role or tag and its accessible text.
async function focused() {
  return await win.page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return '(nothing)';
    const shown = el.cloneNode(true);
    for (const hidden of shown.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
    const label = el.getAttribute('aria-label') || (el.labels?.[0]?.textContent ?? '') || shown.textContent || '';
    return `${el.getAttribute('role') || el.tagName.toLowerCase()}: ${label.replace(/\s+/g, ' ').trim()}`;
  });
}

async function focusIs(expected) {
  await win.until(async () => (await focused()) === expected, `focus on "${expected}" (now "${await focused()}")`);
}

async function pressTo(key, expected) {
  await press(key);
  await focusIs(expected);
}

// WCAG's contrast ratio of a control's text on its own background.
async function contrastOf(locator) {
  return await locator.evaluate((el) => {
    const style = getComputedStyle(el);
    const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = ([r, g, b]) => {
      const lin = (c) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const [a, b] = [luminance(rgb(style.color)), luminance(rgb(style.backgroundColor))];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });
}

// Each visible form control under `scope`: its kind, its drawing, and WCAG's contrast of its edge
// against the background it stands on (the nearest ancestor that paints one).
async function edgesIn(scope) {
  return await win.page.locator(scope).evaluate((root) => {
    const rgba = (text) => text.match(/[\d.]+/g).map(Number);
    const luminance = ([r, g, b]) => {
      const lin = (c) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ground = (el) => {
      for (let at = el.parentElement; at; at = at.parentElement) {
        const c = rgba(getComputedStyle(at).backgroundColor);
        if (c.length < 4 || c[3] === 1) return c;
      }
      return rgba(getComputedStyle(document.body).backgroundColor);
    };
    const controls = [...root.querySelectorAll('input, select')].filter((el) => el.offsetParent !== null);
    return controls.map((el) => {
      const style = getComputedStyle(el);
      const [a, b] = [luminance(rgba(style.borderTopColor)), luminance(ground(el))];
      return {
        control: `${el.tagName.toLowerCase()}[${el.type}] ${el.labels?.[0]?.textContent.trim() ?? el.getAttribute('aria-label')}`,
        appearance: style.appearance,
        edge: style.borderTopStyle === 'none' || parseFloat(style.borderTopWidth) < 1 ? 0 : (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05),
        text: style.color,
      };
    });
  });
}

describe('the welcome screen', () => {
  const saved = status({ base_url: BASE, community: 'Sorvik' });

  it('starts on the address field, moves to the sign-in button, then to Cancel while the browser is out', async () => {
    await win.open(
      core(status(), [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['save_url', { ok: null }],
        ['app_state', { ok: status() }, { ok: saved }],
        ['sign_in', { error: { kind: 'cancelled', message: 'cancelled' }, gate: 'browser' }],
        ['cancel_sign_in', { ok: null }],
      ]),
    );
    await focusIs('input: Community address');
    await win.page.keyboard.type('panel.sorvik.example');
    await pressTo('Enter', 'button: Sign in with Sorvik');
    await pressTo('Enter', 'button: Cancel');
    await win.page.keyboard.press('Enter');
    await win.until(async () => (await win.callCount('cancel_sign_in')) === 1, 'cancel_sign_in');
    await win.open_gate('browser');
    await focusIs('button: Sign in with Sorvik');
  });

  it('keeps the sign-in button away while the status reloads after a sign-in, so only one sign-in starts', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { ok: PLAYER }],
        ['app_state', { ok: saved }, { ok: signedIn(BASE), gate: 'reload' }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await win.page.getByText('Signed in. Loading your community…', { exact: true }).waitFor();
    await win.until(async () => (await win.callCount('app_state')) === 2, 'the reload');
    assert.equal(await visible(button('Sign in with Sorvik')), false);
    await win.open_gate('reload');
    await tab('Servers').waitFor();
    assert.equal(await win.callCount('sign_in'), 1);
  });

  it('offers the sign-in button again when the reload after a sign-in does not lead on', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { ok: PLAYER }],
        ['app_state', { ok: saved }, { error: { kind: 'error', message: 'no state' } }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await button('Sign in with Sorvik').waitFor();
    assert.equal(await win.callCount('app_state'), 2);
  });

  it('says a checking Continue button is busy', async () => {
    await win.open(
      core(status(), [['check_url', { ok: { base_url: BASE, info: info({ enabled: false }) }, gate: 'check' }]]),
    );
    assert.equal(await button('Continue').getAttribute('aria-busy'), 'false');
    await button('Continue').click();
    await win.until(async () => (await button('Continue').getAttribute('aria-busy')) === 'true', 'busy');
    await win.open_gate('check');
    await win.until(async () => (await button('Continue').getAttribute('aria-busy')) === 'false', 'no longer busy');
  });

  it('gives the primary buttons text of AA contrast on the accent', async () => {
    await win.open(core(status()));
    assert.ok((await contrastOf(button('Continue'))) >= 4.5, `Continue: ${await contrastOf(button('Continue'))}`);
    await win.open(core(saved, [['check_url', { ok: { base_url: BASE, info: info() } }]]));
    const signIn = button('Sign in with Sorvik');
    assert.ok((await contrastOf(signIn)) >= 4.5, `Sign in: ${await contrastOf(signIn)}`);
  });
});

describe('the header', () => {
  it('starts on the selected tab and moves between tabs with the arrows, Home and End', async () => {
    await win.open(core(signedIn(BASE)));
    await focusIs('tab: Servers');
    const selected = async () => {
      const names = [];
      for (const name of ['Servers', 'Tracker', 'Settings'])
        if ((await tab(name).getAttribute('aria-selected')) === 'true') names.push(name);
      return names.join();
    };
    const steps = [
      ['ArrowRight', 'Tracker'],
      ['ArrowRight', 'Settings'],
      ['ArrowRight', 'Servers'],
      ['ArrowLeft', 'Settings'],
      ['Home', 'Servers'],
      ['End', 'Settings'],
    ];
    for (const [key, name] of steps) {
      await pressTo(key, `tab: ${name}`);
      assert.equal(await selected(), name, key);
      assert.equal(await tab(name).getAttribute('tabindex'), '0');
    }
    assert.equal(await tab('Servers').getAttribute('tabindex'), '-1');
  });

  it('moves into the account menu when it opens and back to its button on Escape', async () => {
    await win.open(core(signedIn(BASE)));
    await button(PLAYER.name).click();
    await focusIs('menuitem: Sign out');
    await pressTo('ArrowDown', 'menuitem: Sign out');
    await win.page.keyboard.press('Escape');
    await win.page.getByRole('menu').waitFor({ state: 'detached' });
    await focusIs(`button: ${PLAYER.name}`);
  });
});

describe('the server view', () => {
  const ALPHA = fullServer(1, 'Alpha', { mods: [mod(11, 'CBA_A3'), mod(12, 'ACE')] });
  const ALPHA_OK = serverStatus(1, [modStatus(11, 'ok', { path: '/home/p/mods/@cba_a3' }), modStatus(12, 'ok', { path: '/home/p/mods/@ace' })]);
  const ALPHA_OUTDATED = serverStatus(1, [modStatus(11, 'ok', { path: '/home/p/mods/@cba_a3' }), modStatus(12, 'update', { bytes: 1024 })]);
  const serverCore = (more = [], settings = READY) =>
    startReplies(signedIn(BASE, settings), [['servers', { ok: serversReply([ALPHA]) }], ['server_status', { ok: ALPHA_OK }], ...more]);
  const strip = () => win.page.locator('[data-strip]');
  const ready = () => strip().getByText('Ready to play').waitFor();
  const busy = (locator, on) => win.until(async () => (await locator.isDisabled()) === on, on ? 'the control busy' : 'the control free');

  it('opens the Sync and Play menus on their first item, moves in them, and gives the keyboard back to the caret', async () => {
    await win.open(serverCore([['start_sync', { ok: null }], ['launch_offline', { ok: launchResult(), gate: 'launch' }]]));
    await ready();
    const verify = 'menuitem: Verify all files Re-check every file and repair anything that changed. Slower.';
    const offline = 'menuitem: Play without connecting The same mods and DLC, for the editor or single player, with guided reviews in Eden';

    await button('More ways to sync').focus();
    await pressTo('Enter', verify);
    for (const key of ['ArrowDown', 'ArrowUp', 'End', 'Home']) {
      await pressTo(key, verify);
    }
    await press('Escape');
    await win.page.getByRole('menu').waitFor({ state: 'detached' });
    await focusIs('button: More ways to sync');
    await pressTo('Enter', verify);
    await press('Enter');
    await countIs('start_sync', 1);
    assert.deepEqual(await argsOf('start_sync'), [{ serverId: 1, verify: true }]);
    await win.page.getByRole('menu').waitFor({ state: 'detached' });
    await focusIs('button: More ways to sync');

    await button('More ways to play').focus();
    await pressTo('Enter', offline);
    await press('Tab');
    await win.page.getByRole('menu').waitFor({ state: 'detached' });
    await button('More ways to play').focus();
    await pressTo('Enter', offline);
    await press('Enter');
    await countIs('launch_offline', 1);
    await busy(button('More ways to play'), true);
    await focusIs('button: More ways to play');
    await win.open_gate('launch');
    await win.page.getByRole('status').filter({ hasText: "Arma 3 is starting with \u2068Alpha\u2069's mods, without joining." }).waitFor();
    await busy(button('More ways to play'), false);
    await focusIs('button: More ways to play');
  });

  it('keeps the keyboard on Refresh while it works, pressed or every 30 s, and takes no second press', async () => {
    const list = { ok: serversReply([ALPHA]) };
    await win.open(serverCore([['servers', list, { ...list, gate: 'pressed' }, { ...list, gate: 'timer' }, list]]), { clock: 'install' });
    await ready();
    const refresh = button('Refresh');
    await refresh.focus();
    await press('Enter');
    await countIs('servers', 2);
    await busy(refresh, true);
    await focusIs('button: Refresh');
    await press('Enter');
    await win.open_gate('pressed');
    await busy(refresh, false);
    await focusIs('button: Refresh');
    assert.equal(await win.callCount('servers'), 2);

    await win.page.clock.runFor(30_000);
    await countIs('servers', 3);
    await busy(refresh, true);
    await focusIs('button: Refresh');
    await win.open_gate('timer');
    await busy(refresh, false);
    await focusIs('button: Refresh');
  });

  it('keeps the keyboard on Sync mods, Play and Re-check while they work', async () => {
    await win.open(
      serverCore([
        ['server_status', { ok: ALPHA_OUTDATED }, { ok: ALPHA_OK }, { ok: ALPHA_OK, gate: 'recheck' }],
        ['start_sync', { ok: null }],
        ['play', { ok: launchResult(), gate: 'play' }],
      ]),
    );
    await strip().getByText('1 mod to download').waitFor();
    await button('Sync mods').focus();
    await press('Enter');
    await countIs('start_sync', 1);
    await win.emit('sync-progress', syncProgress(1, { phase: 'checking' }));
    await strip().getByText('Checking files').waitFor();
    await busy(button('Sync mods'), true);
    await focusIs('button: Sync mods');
    await press('Enter');
    await win.emit('sync-finished', syncProgress(1, { phase: 'done' }));
    await ready();
    await busy(button('Sync mods'), false);
    await focusIs('button: Sync mods');
    assert.equal(await win.callCount('start_sync'), 1);

    await button('Play').focus();
    await press('Enter');
    await countIs('play', 1);
    await busy(button('Play'), true);
    await focusIs('button: Play');
    await win.open_gate('play');
    await win.page.getByRole('status').filter({ hasText: 'Arma 3 is starting and will join \u2068Alpha\u2069.' }).waitFor();
    await focusIs('button: Play');

    await button('Re-check').focus();
    await press('Enter');
    await countIs('server_status', 3);
    await busy(button('Re-check'), true);
    await focusIs('button: Re-check');
    await win.open_gate('recheck');
    await busy(button('Re-check'), false);
    await focusIs('button: Re-check');
  });

  it("takes a control out of the keyboard's way only while it is off for good, never while it works", async () => {
    await win.open(serverCore([['server_status', { ok: ALPHA_OUTDATED }], ['start_sync', { ok: null }]], { mods_dir: READY.mods_dir }));
    await strip().getByText('1 mod to download').waitFor();
    const state = (name) => button(name).evaluate((el) => ({ disabled: el.disabled, aria: el.getAttribute('aria-disabled') }));
    assert.deepEqual(await state('Play'), { disabled: true, aria: null });
    assert.deepEqual(await state('More ways to play'), { disabled: true, aria: null });
    assert.deepEqual(await state('Sync mods'), { disabled: false, aria: null });
    await button('Sync mods').click();
    await win.emit('sync-progress', syncProgress(1, { phase: 'checking' }));
    await strip().getByText('Checking files').waitFor();
    // Still without Arma 3, but busy now: focusable and unavailable.
    assert.deepEqual(await state('Play'), { disabled: false, aria: 'true' });
    assert.deepEqual(await state('Sync mods'), { disabled: false, aria: 'true' });
    assert.deepEqual(await state('More ways to sync'), { disabled: false, aria: 'true' });
  });

  it("hands the keyboard from the sync strip's Cancel to Re-check when the sync ends", async () => {
    await win.open(
      serverCore([
        ['server_status', { ok: ALPHA_OUTDATED }, { ok: ALPHA_OK }],
        ['start_sync', { ok: null }],
        ['pause_sync', { ok: null }],
        ['cancel_sync', { ok: null }],
      ]),
    );
    await strip().getByText('1 mod to download').waitFor();
    await button('Sync mods').click();
    await win.emit('sync-progress', syncProgress(1, { phase: 'downloading', bytes_total: 1024 }));
    await button('Pause').focus();
    await press('Enter');
    await countIs('pause_sync', 1);
    await win.emit('sync-progress', syncProgress(1, { phase: 'downloading', bytes_total: 1024, paused: true }));
    await focusIs('button: Resume');
    await pressTo('Tab', 'button: Cancel');
    await press('Enter');
    await countIs('cancel_sync', 1);
    await win.emit('sync-finished', syncProgress(1, { phase: 'cancelled', bytes_total: 1024 }));
    await ready();
    await focusIs('button: Re-check');
  });

  it('walks the keyboard through the TeamSpeak offer, its install, and on to Play once TeamSpeak is there', async () => {
    const acre = { radio: 'acre2', teamspeak: null, mod_path: null, plugin: null, error: null };
    await win.open(
      serverCore([
        ['radio_status', { ok: acre }, { ok: { ...acre, teamspeak: '/p/ts3client_win64.exe' } }],
        ['install_teamspeak', { error: { kind: 'error', message: 'the download broke off' }, gate: 'failed' }, { ok: null, gate: 'done' }],
      ]),
    );
    await ready();
    await button('Install TeamSpeak 3').focus();
    await pressTo('Enter', 'button: Download and install');
    await pressTo('Shift+Tab', 'button: Cancel');
    await pressTo('Enter', 'button: Install TeamSpeak 3');

    await pressTo('Enter', 'button: Download and install');
    await pressTo('Enter', 'progress: Installing TeamSpeak 3');
    await win.open_gate('failed');
    await win.page.getByRole('alert').filter({ hasText: 'the download broke off' }).waitFor();
    await focusIs('button: Install TeamSpeak 3');

    await pressTo('Enter', 'button: Download and install');
    await pressTo('Enter', 'progress: Installing TeamSpeak 3');
    await win.open_gate('done');
    await countIs('radio_status', 2);
    await button('Install TeamSpeak 3').waitFor({ state: 'detached' });
    await focusIs('button: Play');
  });

  it("hands the keyboard to Play when the card it was on goes away", async () => {
    const missing = { ok: launchResult({ missing: ['@ace'] }) };
    await win.open(serverCore([['play', missing, missing, { ok: launchResult() }]]));
    await ready();
    const warning = () => win.page.getByRole('status').filter({ hasText: "These mods aren't installed" }).waitFor();
    await button('Play').focus();
    await press('Enter');
    await warning();
    await button('Cancel').focus();
    await pressTo('Enter', 'button: Play');
    await press('Enter');
    await warning();
    await button('Play anyway').focus();
    await press('Enter');
    await win.page.getByRole('status').filter({ hasText: 'Arma 3 is starting and will join \u2068Alpha\u2069.' }).waitFor();
    await focusIs('button: Play');
    await button('Dismiss').focus();
    await press('Enter');
    await win.page.getByRole('status').filter({ hasText: 'Arma 3 is starting' }).waitFor({ state: 'detached' });
    await focusIs('button: Play');
    assert.deepEqual(await argsOf('play'), [{ serverId: 1, force: false }, { serverId: 1, force: false }, { serverId: 1, force: true }]);
  });

  it("announces Play's outcome, a refusal as an alert, and brings it into view", async () => {
    const items = Array.from({ length: 8 }, (_, i) => ({ key: `step${i}`, label: `Step ${i + 1}`, done: false, url: null }));
    await win.open(
      serverCore([
        ['getting_started', { ok: { checklist: { recruit: true, graduated: false, start_here_url: null, sessions: null, items }, training_server_id: null } }],
        ['play', { ok: launchResult({ missing: ['@ace'] }) }, { ok: launchResult() }, { error: { kind: 'error', message: 'Arma 3 is already running' } }],
      ]),
    );
    await win.page.setViewportSize({ width: 860, height: 560 });
    await ready();
    const inView = (locator, what) =>
      win.until(
        () => locator.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const header = document.querySelector('header').getBoundingClientRect();
          return r.top >= header.bottom && r.bottom <= innerHeight;
        }),
        what,
      );
    await button('Play').click();
    const warning = win.page.getByRole('status').filter({ hasText: "These mods aren't installed, so Arma may not be able to join:" });
    await warning.waitFor();
    await inView(warning, 'the warning in view');
    await win.page.evaluate(() => window.scrollTo(0, 0));
    await button('Play anyway').dispatchEvent('click');
    const started = win.page.getByRole('status').filter({ hasText: 'Arma 3 is starting and will join \u2068Alpha\u2069.' });
    await started.waitFor();
    await inView(started, 'the result in view');
    await win.page.evaluate(() => window.scrollTo(0, 0));
    await button('Play').click();
    const refused = win.page.getByRole('alert').filter({ hasText: 'Arma 3 is already running' });
    await refused.waitFor();
    await inView(refused, 'the refusal in view');
  });

  it("gives each server's state as text, also when its mission takes the second line", async () => {
    await win.open(
      serverCore([
        ['servers', { ok: serversReply([fullServer(1, 'Alpha', { mission: 'Dawn (Altis)' }), fullServer(2, 'Bravo', { state: 'stopped' })]) }],
      ]),
    );
    const column = win.page.locator('.server-column');
    await column.getByRole('button', { name: /Bravo/ }).waitFor();
    // In the text itself: a tooltip is not read everywhere.
    assert.match(await column.getByRole('button', { name: /Alpha/ }).textContent(), /Online/);
    assert.equal(await column.getByRole('button', { name: /^Alpha\W+Dawn \(Altis\)\W+Online$/ }).count(), 1);
    assert.equal(await column.getByRole('button', { name: /^Bravo\W+Offline$/ }).count(), 1);
  });
});

describe('the update banner', () => {
  it('hands the keyboard to the install while it runs, and back to its button when it fails', async () => {
    const release = { version: '1.4.0', auto: true, url: 'https://orvex.sorvik.example/download' };
    await win.open(
      startReplies(signedIn(BASE, READY), [
        ['servers', { ok: serversReply([fullServer(1, 'Alpha')]) }],
        ['check_update', { ok: release }],
        ['install_update', { error: { kind: 'error', message: 'disk full' }, gate: 'install' }],
      ]),
    );
    const banner = win.page.getByRole('region', { name: 'Launcher update' });
    await banner.getByRole('button', { name: 'Update and restart' }).focus();
    await pressTo('Enter', 'span: Downloading… 0%');
    await win.emit('update-progress', { done: 50, total: 100 });
    await focusIs('span: Downloading… 50%');
    await win.open_gate('install');
    await banner.getByText("Couldn't update: \u2068disk full\u2069").waitFor();
    await focusIs('button: Update and restart');
  });
});

describe('banners that go away', () => {
  it('hand the keyboard to the tab the player is on', async () => {
    const release = { version: '1.4.0', auto: true, url: 'https://orvex.sorvik.example/download' };
    const unanswered = transcripts({ available: true, orvex_enabled: true, verified: true, notice_seen: false });
    await win.open(
      startReplies(signedIn(BASE, READY), [
        ['servers', { ok: serversReply([fullServer(1, 'Alpha')]) }],
        ['check_update', { ok: release }],
        ['radio_transcripts', { ok: unanswered }],
        ['set_radio_transcripts', { ok: { ...unanswered, consent: true, notice_seen: true } }],
      ]),
    );
    await win.page.getByRole('region', { name: 'Launcher update' }).getByRole('button', { name: 'Dismiss' }).focus();
    await pressTo('Enter', 'tab: Servers');

    const radio = win.page.locator('[data-radio-mode="banner"]');
    await radio.getByRole('button', { name: 'Keep it on' }).focus();
    await press('Enter');
    await win.until(async () => (await radio.count()) === 0, 'the radio banner gone');
    await focusIs('tab: Servers');
  });
});

describe('the settings', () => {
  const open = async (more = []) => {
    await win.open(startReplies(signedIn(BASE, READY), [['servers', { ok: serversReply([fullServer(1, 'Alpha')]) }], ...more]));
    await tab('Settings').click();
    await win.page.locator('.section.launch summary').click();
  };
  const pane = (key) => win.page.locator(`[data-pane="${key}"]`);
  const rail = (title) => win.page.locator('.rail').getByRole('button', { name: title, exact: true });

  it('names each field by its own label alone', async () => {
    await open([['detect_teamspeak', { ok: '/p/ts3client_win64.exe' }]]);
    const fields = [
      ['Game', 'game', 'textbox', 'Arma 3 (arma3_x64.exe)'],
      ['Game', 'game', 'textbox', 'Mods folder'],
      ['Game', 'game', 'textbox', 'Proton build for Arma 3 and TeamSpeak'],
      ['Game', 'game', 'combobox', 'Play as'],
      ['Game', 'game', 'textbox', 'Arma 3 Unit'],
      ['Game', 'game', 'spinbutton', 'CPU count'],
      ['Game', 'game', 'spinbutton', 'System memory limit (MB)'],
      ['Game', 'game', 'spinbutton', 'Video memory limit (MB)'],
      ['Game', 'game', 'textbox', 'Memory allocator'],
      ['Game', 'game', 'textbox', 'Parameter file'],
      ['Game', 'game', 'textbox', 'Profile folder'],
      ['Game', 'game', 'textbox', 'Command line'],
      ['Mods and downloads', 'mods', 'combobox', 'Download streams'],
      ['TeamSpeak', 'teamspeak', 'textbox', 'TeamSpeak 3 client (ts3client_win64.exe)'],
    ];
    for (const [title, key, role, name] of fields) {
      await rail(title).click();
      assert.equal(await pane(key).getByRole(role, { name, exact: true }).count(), 1, `${role} "${name}"`);
    }
    const crowded = await win.page.evaluate(() =>
      [...document.querySelectorAll('label')]
        .filter((l) => l.querySelector('button') || l.querySelectorAll('input, select, textarea').length > 1)
        .map((l) => l.textContent.replace(/\s+/g, ' ').trim()),
    );
    assert.deepEqual(crowded, [], 'labels around more than their one field');
  });

  it("draws each field with an edge of 3:1 against its card, in the page's dark look and text colours", async () => {
    await open();
    const controls = [...(await edgesIn('[data-pane="game"]'))];
    await rail('Sessions and tools').click();
    controls.push(...(await edgesIn('[data-pane="extras"]')));
    assert.ok(controls.length > 20, `only ${controls.length} controls found`);
    assert.deepEqual(controls.filter((c) => !(c.edge >= 3)), [], 'edges under 3:1');
    const drawn = (c) => c.control.startsWith('input[checkbox]') || c.control.startsWith('select');
    assert.deepEqual(controls.filter((c) => drawn(c) && c.appearance !== 'none'), [], "the toolkit's own checkboxes and choices");
    assert.deepEqual(controls.filter((c) => !c.control.startsWith('input[checkbox]') && c.text !== 'rgb(244, 244, 245)'), [], 'field text off the page colour');
  });

  it('hands the keyboard from the speed test to its Cancel and back, and leaves it where the player moved it', async () => {
    const cancelled = { error: { kind: 'cancelled', message: 'cancelled' } };
    await open([
      ['speed_test', { ...cancelled, gate: 'cancel' }, { ok: { kind: 'measured', best_streams: 3, windows: [] }, gate: 'done' }, { ...cancelled, gate: 'away' }],
      ['cancel_speed_test', { ok: null }],
    ]);
    await rail('Mods and downloads').click();
    const section = pane('mods').locator('.section.speed');
    const inSection = (name) => section.getByRole('button', { name, exact: true });

    // Cancelled: Cancel takes the keyboard, and Run gets it back.
    await inSection('Run speed test').focus();
    await pressTo('Enter', 'button: Cancel');
    await press('Enter');
    await countIs('cancel_speed_test', 1);
    await win.open_gate('cancel');
    await inSection('Run speed test').waitFor();
    await focusIs('button: Run speed test');

    // Finished: back on the button that runs it again.
    await pressTo('Enter', 'button: Cancel');
    await win.open_gate('done');
    await section.getByText('Fastest at 3 files at once.', { exact: false }).waitFor();
    await focusIs('button: Test again');

    // The player moved on while it ran: the keyboard stays where it went.
    await pressTo('Enter', 'button: Cancel');
    const streams = pane('mods').getByRole('combobox', { name: 'Download streams', exact: true });
    await streams.focus();
    const there = await focused();
    await win.open_gate('away');
    await inSection('Run speed test').waitFor();
    await focusIs(there);
    assert.equal(await win.callCount('cancel_speed_test'), 1);
    assert.equal(await win.callCount('speed_test'), 3);
  });

  it('moves the keyboard through the TeamSpeak link steps, and off an install that is done', async () => {
    const linked = { link: { ts_uid: 'abc=', nickname: 'rifleman', linked_at: '2026-01-11T18:00:00Z' }, available: true };
    const unlinked = { ok: { link: null, available: true } };
    await open([
      ['ts_link_status', unlinked, unlinked],
      ['ts_online', { ok: [{ clid: 7, nickname: 'Medic' }, { clid: 9, nickname: 'rifleman' }] }],
      ['ts_send_code', { ok: null }],
      ['ts_confirm_code', { ok: linked }],
      ['ts_unlink', { ok: null }],
      ['detect_teamspeak', { ok: null }, { ok: '/pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe' }],
      ['install_teamspeak', { ok: null }],
    ]);
    await rail('TeamSpeak').click();
    const identity = pane('teamspeak').locator('.section.ts-identity');
    await identity.getByRole('button', { name: 'Find me on TeamSpeak' }).focus();
    await pressTo('Enter', 'select: Which one is you?');
    await identity.getByLabel('Which one is you?').selectOption('9');
    await identity.getByRole('button', { name: 'Send code' }).focus();
    await pressTo('Enter', 'input: Code from TeamSpeak');
    await win.page.keyboard.type('123456');
    await press('Tab');
    await pressTo('Tab', 'button: Link');
    await pressTo('Enter', 'button: Unlink');
    await pressTo('Enter', 'button: Find me on TeamSpeak');

    const client = pane('teamspeak').locator('.section.teamspeak');
    await client.getByRole('button', { name: 'Install TeamSpeak 3' }).focus();
    await press('Enter');
    await client.getByText("TeamSpeak 3 is installed in Arma's Proton prefix.").waitFor();
    await focusIs('button: Browse…');
  });

  it('takes a Save with nothing to save out of the tab order, and keeps the keyboard on one just pressed until it moves on', async () => {
    const sections = [
      // rail, section, the change, the command that saves it, the settings once saved
      ['Game', '.section.folders', (s) => s.getByLabel('Mods folder').fill('/home/p/other mods'), 'set_paths', { mods_dir: '/home/p/other mods' }],
      ['Game', '.section.profile', (s) => s.getByLabel('Join TeamSpeak when playing on a server with ACRE2 or TFAR').click(), 'set_launch_prefs', { open_teamspeak: false }],
      ['Game', '.section.launch', (s) => s.getByLabel('Force window mode').click(), 'set_launch_options', { launch: { ...defaultSettings().launch, window: true } }],
      ['Mods and downloads', '.section.mod-folders', (s) => s.getByLabel("Delete files in my mods folder that the server doesn't use").click(), 'set_mod_prefs', { remove_unknown_files: true }],
    ];
    await open(sections.map(([, , , command]) => [command, { ok: null }]));
    let settings = READY;
    for (const [title, scope, change, command, saved] of sections) {
      await rail(title).click();
      const section = win.page.locator(scope);
      const save = section.getByRole('button', { name: 'Save' });
      const state = () => save.evaluate((el) => ({ disabled: el.disabled, aria: el.getAttribute('aria-disabled') }));
      assert.deepEqual(await state(), { disabled: true, aria: null }, `${scope}: nothing to save`);
      await change(section);
      assert.deepEqual(await state(), { disabled: false, aria: null }, `${scope}: changed`);
      settings = { ...settings, ...saved };
      await win.script('app_state', { ok: signedIn(BASE, settings) });
      await save.focus();
      await press('Enter');
      await countIs(command, 1);
      await section.locator('.ok').waitFor();
      await focusIs('button: Save');
      assert.deepEqual(await state(), { disabled: false, aria: 'true' }, `${scope}: just saved`);
      await press('Tab');
      await win.until(async () => (await focused()) !== 'button: Save', `${scope}: the keyboard moved on`);
      await win.until(async () => (await state()).disabled, `${scope}: Save off once left`);
      await press('Shift+Tab');
      assert.notEqual(await focused(), 'button: Save', `${scope}: Save skipped on the way back`);
    }
  });

  it('keeps the keyboard on a Save that goes off once saved, and on a checkbox while its change runs', async () => {
    await open([
      ['set_launch_options', { ok: null }],
      ['set_prefetch_missions', { ok: null, gate: 'prefetch' }],
    ]);
    const section = win.page.locator('.section.launch');
    await section.getByLabel('Force window mode').check();
    const save = section.getByRole('button', { name: 'Save' });
    await save.focus();
    await press('Enter');
    await section.getByText('Saved. Used the next time you press Play.').waitFor();
    assert.equal(await save.isDisabled(), true);
    await focusIs('button: Save');
    await press('Enter');
    assert.equal(await win.callCount('set_launch_options'), 1);

    await rail('Sessions and tools').click();
    const box = win.page.getByLabel("Download today's session missions before the session");
    await box.focus();
    await press('Space');
    await countIs('set_prefetch_missions', 1);
    await win.until(() => box.isDisabled(), 'the checkbox busy');
    await focusIs("input: Download today's session missions before the session");
    await press('Space');
    await win.open_gate('prefetch');
    await win.until(() => box.isEnabled(), 'the checkbox free');
    await focusIs("input: Download today's session missions before the session");
    assert.equal(await win.callCount('set_prefetch_missions'), 1);
  });
});

describe('the menu pattern', () => {
  const MENU = fileURLToPath(new URL('../../src/lib/menu.ts', import.meta.url));

  // A blank page with the page's own menu functions on a menu of three items, its button before
  // it and another control after it.
  async function menuPage() {
    await win.launch();
    const page = await win.context.newPage();
    const { code } = await transformWithEsbuild(readFileSync(MENU, 'utf8'), MENU, { format: 'iife', globalName: 'menuPattern' });
    await page.setContent(
      '<button id="owner">Menu</button><div role="menu" tabindex="-1" id="menu">' +
        '<button role="menuitem">One</button><button role="menuitem">Two</button><button role="menuitem">Three</button>' +
        '</div><button id="after">After</button><div style="height: 400px"></div>',
    );
    await page.addScriptTag({ content: code });
    await page.evaluate(() => {
      const menu = document.getElementById('menu');
      menu.addEventListener('keydown', (e) => window.menuPattern.moveInMenu(menu, e));
    });
    return page;
  }
  const focusOn = (page, name) =>
    page.evaluate((n) => {
      const menu = document.getElementById('menu');
      (n === 'menu' ? menu : [...menu.children].find((b) => b.textContent === n)).focus();
    }, name);
  const focusedText = (page) => page.evaluate(() => (document.activeElement === document.body ? '(nothing)' : document.activeElement.textContent));

  it('moves between three items with the arrows, Home and End, from an item or from the menu itself', async () => {
    const page = await menuPage();
    const moves = [
      // the keyboard on, the key, where it lands
      ['menu', 'ArrowDown', 'One'],
      ['menu', 'ArrowUp', 'Three'],
      ['menu', 'Home', 'One'],
      ['menu', 'End', 'Three'],
      ['One', 'ArrowDown', 'Two'],
      ['One', 'ArrowUp', 'Three'],
      ['Two', 'ArrowUp', 'One'],
      ['Two', 'ArrowDown', 'Three'],
      ['Three', 'ArrowDown', 'One'],
      ['Two', 'Home', 'One'],
      ['Two', 'End', 'Three'],
    ];
    for (const [from, key, to] of moves) {
      await focusOn(page, from);
      await page.keyboard.press(key);
      assert.equal(await focusedText(page), to, `${key} from ${from}`);
    }
  });

  it('closes when the keyboard leaves it, and leaves a press on its own button to that button', async () => {
    const page = await menuPage();
    const ways = [
      // how the keyboard moves, whether the menu closes by it
      ['Tab from an item', () => focusOn(page, 'Three').then(() => page.keyboard.press('Tab')), true],
      ['Shift+Tab from an item', () => focusOn(page, 'One').then(() => page.keyboard.press('Shift+Tab')), true],
      ['a click on another control', () => focusOn(page, 'Two').then(() => page.click('#after')), true],
      ['a click on the page', () => focusOn(page, 'Two').then(() => page.mouse.click(600, 300)), true],
      ['an arrow between its items', () => focusOn(page, 'One').then(() => page.keyboard.press('ArrowDown')), false],
      ['a click on its own button', () => focusOn(page, 'Two').then(() => page.click('#owner')), false],
    ];
    for (const [way, move, closes] of ways) {
      await page.evaluate(() => {
        window.__closed = 0;
        window.__leave?.destroy();
        window.__leave = window.menuPattern.closesOnLeave(document.getElementById('menu'), {
          close: () => (window.__closed += 1),
          owner: document.getElementById('owner'),
        });
      });
      await move();
      await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
      assert.equal(await page.evaluate(() => window.__closed), closes ? 1 : 0, way);
    }
  });
});

describe('the setup wizard', () => {
  // The view the keyboard was on goes as the wizard comes; the keyboard must not be left on the
  // page, where Return does nothing and the first Tab reaches Skip setup, a Return away from
  // skipping the whole setup.
  const entries = [
    ['a sign-in by keyboard', async () => {
      const saved = status({ base_url: BASE, community: 'Sorvik' });
      await win.open(
        core(saved, [
          ['check_url', { ok: { base_url: BASE, info: info() } }],
          ['sign_in', { ok: PLAYER }],
          ['app_state', { ok: saved }, { ok: signedIn(BASE, { ...READY, setup_version: 0 }) }],
        ]),
      );
      await focusIs('button: Sign in with Sorvik');
      await press('Enter');
    }],
    ["the settings' Run setup again", async () => {
      await win.open(core(signedIn(BASE, READY)));
      await tab('Settings').click();
      await button('Community').click();
      await button('Run setup again').focus();
      await press('Enter');
    }],
  ];
  for (const [entry, enter] of entries) {
    it(`starts on the first step's first field after ${entry}, and Return and Tab stay in the step`, async () => {
      await enter();
      const eyebrow = win.page.locator('.wizard .main > .eyebrow');
      await eyebrow.waitFor();
      // The wizard takes the keyboard as it is made, and a key moves it as the key is handled: no
      // wait, so a fault shows at once.
      assert.equal(await focused(), 'input: Arma 3 (arma3_x64.exe)');
      await press('Enter');
      for (const [key, to] of [['Tab', 'button: Browse'], ['Shift+Tab', 'input: Arma 3 (arma3_x64.exe)'], ['Shift+Tab', 'button: Skip setup'], ['Tab', 'input: Arma 3 (arma3_x64.exe)']]) {
        await press(key);
        assert.equal(await focused(), to, key);
      }
      assert.equal(await eyebrow.textContent(), 'Step 1 of 7');
      assert.equal(await win.callCount('finish_setup'), 0);
    });
  }

  it('keeps the keyboard on its foot as the buttons change: Start takes it on the last step, Next when Back goes', async () => {
    await win.open(core(signedIn(BASE, { ...READY, setup_version: 0 })));
    const eyebrow = win.page.locator('.wizard .main > .eyebrow');
    const onStep = (n) => win.until(async () => (await eyebrow.textContent()) === `Step ${n} of 7`, `step ${n}`);
    await win.page.locator('.wizard .main > .foot .btn.primary').focus();
    for (const [n, label] of [[2, 'Next'], [3, 'Next'], [4, 'Next'], [5, 'Next'], [6, 'Skip'], [7, 'Start']]) {
      await press('Enter');
      await onStep(n);
      await focusIs(`button: ${label}`);
    }
    await pressTo('Shift+Tab', 'button: Back');
    for (let n = 6; n >= 1; n--) {
      await press('Enter');
      await onStep(n);
      await focusIs(n > 1 ? 'button: Back' : 'button: Next');
    }
  });
});

describe('controls that go once they have done their work', () => {
  // Each leaves the page as it is pressed; the keyboard goes on to the control that now stands in
  // its place (as Tab would have taken it there), or the one before it, never to the page body.
  const withProton = signedIn(BASE, { ...READY, proton_dir: '/opt/proton' });
  const cases = [
    {
      control: "the setup's Use a folder next to Arma 3",
      appState: signedIn(BASE, { ...READY, mods_dir: null, setup_version: 0 }),
      pressed: 'Use a folder next to Arma 3',
      // The Browse beside the mods folder the link filled in.
      lands: 'button: Browse',
      before: 'input: Mods folder',
    },
    {
      control: "the Game pane's Use Arma's own",
      appState: withProton,
      more: [['set_proton_dir', { ok: null }]],
      reach: async () => {
        await tab('Settings').click();
        await win.script('app_state', { ok: signedIn(BASE, READY) });
      },
      pressed: "Use Arma's own",
      lands: 'button: Check again',
    },
    {
      control: "the Mods pane's Remove of the last folder",
      appState: signedIn(BASE, { ...READY, linked_mod_dirs: ['/games/other'] }),
      reach: async () => {
        await tab('Settings').click();
        await button('Mods and downloads').click();
      },
      pressed: 'Remove',
      lands: 'button: Add folder…',
    },
  ];
  for (const { control, appState, more = [], reach, pressed, lands, before } of cases) {
    it(`hands the keyboard on from ${control}`, async () => {
      await win.open(core(appState, more));
      await reach?.();
      const gone = button(pressed);
      await gone.focus();
      await focusIs(`button: ${pressed}`);
      await press('Enter');
      await gone.waitFor({ state: 'detached' });
      // Placed once the page has settled, a moment after the control went.
      await win.page.evaluate(() => new Promise((done) => setTimeout(() => setTimeout(done))));
      assert.equal(await focused(), lands);
      if (before) {
        await press('Shift+Tab');
        assert.equal(await focused(), before);
      }
    });
  }

  it("keeps the keyboard on Try again as the first status fails again", async () => {
    const failing = { fail: 'invalid utf-8 in a path' };
    await win.open(core(status(), [['app_state', failing, failing, { ok: status() }]]));
    await button('Try again').waitFor();
    assert.equal(await focused(), 'button: Try again');
    await press('Enter');
    await countIs('app_state', 2);
    await button('Try again').waitFor();
    assert.equal(await focused(), 'button: Try again');
    await press('Enter');
    await win.page.getByText('Choose your community', { exact: true }).waitFor();
    assert.equal(await focused(), 'input: Community address');
  });
});

describe('a join link', () => {
  // Both long, so the page stays scrolled when one view takes the other's place.
  const LONG = fullServer(1, 'Alpha', { mods: Array.from({ length: 40 }, (_, i) => mod(100 + i, `Mod${i}`)) });
  const LONG_BRAVO = fullServer(2, 'Bravo', { mods: Array.from({ length: 40 }, (_, i) => mod(200 + i, `Other${i}`)) });
  const places = [
    ["a field of the server view it replaces", () => win.page.getByLabel('Search mods').focus()],
    ['a field of the Settings tab', async () => {
      await tab('Settings').click();
      await win.page.getByLabel('Mods folder', { exact: true }).focus();
    }],
  ];
  for (const [where, place] of places) {
    it(`shows its notice below the header and hands the keyboard from ${where} to the selected tab`, async () => {
      await win.open(
        startReplies(signedIn(BASE, READY), [
          ['servers', { ok: serversReply([LONG, LONG_BRAVO]) }],
          ['server_status', { ok: serverStatus(1) }, { ok: serverStatus(2) }],
          ['resolve_join_link', { ok: { server_id: 2, session_title: 'Operation Dawn' } }],
          ['play', { ok: launchResult(), gate: 'play' }],
        ]),
      );
      await win.page.locator('[data-mod="139"]').waitFor();
      await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('join-link')), 'the join-link listener');
      await place();
      await win.page.evaluate(() => window.scrollTo(0, 100_000));
      await win.until(() => win.page.evaluate(() => scrollY > 100), 'the page scrolled down');
      await win.emit('join-link', { session: 'op-11', server: null, community: null });
      const notice = win.page.getByRole('status').filter({ hasText: 'from the website…' });
      assert.equal((await notice.locator('.text').textContent()).trim(), 'Joining \u2068Operation Dawn\u2069 from the website…');
      await win.until(
        () => notice.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return r.top >= document.querySelector('header').getBoundingClientRect().bottom && r.bottom <= innerHeight;
        }),
        'the notice in view',
      );
      await focusIs('tab: Servers');
    });
  }
});

