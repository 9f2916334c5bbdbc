// The Tracker and Settings tabs, in Chromium against the built page.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import { fullServer, NO_RADIO, PLAYER, RADIO_KEY, serversReply, serverStatus, signedIn, transcripts } from '../support/records.js';
import { startHarness, Window } from './harness.mjs';

const BASE = 'https://panel.sorvik.example';
const READY = { mods_dir: '/home/p/mods', arma_exe: '/games/arma3/arma3_x64.exe' };

let harness;
let win;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.server.close();
});

beforeEach(() => {
  win = new Window(harness.server);
});

afterEach(async () => {
  try {
    const { refusals, violations, problems, said } = await win.clean();
    assert.deepEqual(said.filter((t) => t.includes(RADIO_KEY)), [], 'the settings secret shown or logged');
    assert.deepEqual(refusals, [], 'calls the core would refuse, or that nobody scripted');
    assert.deepEqual(violations, [], 'security policy violations');
    assert.deepEqual(problems, [], 'console errors and uncaught errors');
  } finally {
    await win.close();
  }
});

function core(appState = signedIn(BASE, READY), more = []) {
  const base = new Map([
    ['take_join_link', [{ ok: null }]],
    ['app_state', [{ ok: appState }]],
    ['log_ui_error', [{ ok: null }]],
    ['servers', [{ ok: serversReply([fullServer(1, 'Alpha')]) }]],
    ['me', [{ ok: PLAYER }]],
    ['check_update', [{ ok: null }]],
    ['sessions', [{ ok: { timezone: 'Europe/London', sessions: [] } }]],
    ['getting_started', [{ ok: { checklist: null, training_server_id: null } }]],
    ['server_status', [{ ok: serverStatus(1) }]],
    ['radio_status', [{ ok: NO_RADIO }]],
    ['radio_transcripts', [{ ok: transcripts() }]],
  ]);
  for (const [name, ...outcomes] of more) base.set(name, outcomes);
  return [...base].map(([name, outcomes]) => [name, ...outcomes]);
}

const button = (name) => win.page.getByRole('button', { name, exact: true });
const text = (t) => win.page.getByText(t, { exact: true });
const visible = async (locator) => (await locator.count()) > 0 && (await locator.first().isVisible());
const argsOf = async (name) => (await win.calls(name)).map((c) => c.args);
const countIs = (name, n) => win.until(async () => (await win.callCount(name)) === n, `${n} calls of ${name}`);
const tab = (name) => win.page.getByRole('tab', { name });
const shownPanes = () => win.page.locator('[data-pane]').evaluateAll((els) => els.filter((e) => !e.hidden).map((e) => e.dataset.pane));

describe('the Tracker tab', () => {
  const NOW = Date.parse('2026-01-11T18:00:00Z');
  const at = (minutes) => new Date(NOW + minutes * 60_000).toISOString();
  const session = (id, fields) => ({
    id,
    remote_id: null,
    title: null,
    starts_at: at(0),
    ends_at: null,
    shown_until: null,
    url: `https://panel.sorvik.example/sessions/${id}/?from=launcher`,
    server_id: 1,
    missions: [],
    attended: false,
    ...fields,
  });

  it('lists the sessions within the hour and opens their tracker', async () => {
    win = new Window(harness.server, { timezoneId: 'Europe/London' });
    const sessions = [
      session(42, { title: 'Operation Dawn', starts_at: at(59) }),
      session(43, { starts_at: at(61) }),
      session(44, { url: 'https://panel.sorvik.example/events/44' }),
      session(45, { starts_at: at(-30), ends_at: at(60), shown_until: at(-1) }),
      session(46, { starts_at: at(-30) }),
    ];
    await win.open(core(signedIn(BASE, READY), [['sessions', { ok: { timezone: 'Europe/London', sessions } }], ['open_url', { ok: null }]]), { now: NOW });
    await tab('Tracker').click();
    await text('Friendly forces tracker').waitFor();
    const cards = await win.page.locator('.tracker-session').evaluateAll((els) => els.map((e) => e.dataset.session));
    assert.deepEqual(cards, ['42', '46']);
    const first = win.page.locator('[data-session="42"]');
    assert.equal(await first.locator('.eyebrow').textContent(), "Today's session · Operation Dawn");
    assert.equal(await first.locator('.muted').textContent(), 'Starts 6:59pm your time');
    assert.equal(await win.page.locator('[data-session="46"] .eyebrow').textContent(), 'Session on now');
    await first.getByRole('button', { name: 'Open the tracker' }).click();
    await text('Opened in your browser. Keep it open beside the game: it updates about once a second.').waitFor();
    assert.deepEqual(await argsOf('open_url'), [{ url: 'https://panel.sorvik.example/sessions/42/tracker' }]);
  });

  it('says so when no session is on', async () => {
    await win.open(core());
    await tab('Tracker').click();
    await text('No session is running right now. The tracker opens here when one is.').waitFor();
  });
});

describe('the Settings tab', () => {
  it('opens on the Game pane and shows one pane at a time', async () => {
    await win.open(core());
    await tab('Settings').click();
    await text('Orvex Launcher v1.0.0').waitFor();
    assert.equal(await win.page.locator('.rail-button[aria-current="true"]').textContent(), 'Game');
    assert.equal(await win.page.locator('[data-pane]').count(), 5);
    assert.deepEqual(await shownPanes(), ['game']);
    await button('Community').click();
    assert.deepEqual(await shownPanes(), ['community']);
    await tab('Servers').click();
    await tab('Settings').click();
    assert.deepEqual(await shownPanes(), ['game']);
  });

  it('changes the session missions setting and reloads the status', async () => {
    const off = signedIn(BASE, { ...READY, prefetch_missions: false });
    await win.open(
      core(signedIn(BASE, READY), [
        ['set_prefetch_missions', { ok: off }, { error: { kind: 'error', message: "couldn't save settings.json: disk full" } }],
        ['app_state', { ok: signedIn(BASE, READY) }, { ok: signedIn(BASE, READY) }, { ok: off }],
      ]),
    );
    await tab('Settings').click();
    await button('Sessions and tools').click();
    const box = win.page.getByLabel("Download today's session missions before the session");
    assert.equal(await box.isChecked(), true);
    await box.click();
    await countIs('set_prefetch_missions', 1);
    assert.deepEqual(await argsOf('set_prefetch_missions'), [{ enabled: false }]);
    await win.until(async () => !(await box.isChecked()) && (await box.isEnabled()), 'the saved state');
    await box.click();
    await text("couldn't save settings.json: disk full").waitFor();
    assert.deepEqual((await argsOf('set_prefetch_missions'))[1], { enabled: true });
  });

  it('has no Eden section without the bridge, and one that changes both settings with it', async () => {
    await win.open(core());
    await tab('Settings').click();
    await button('Sessions and tools').click();
    await win.page.getByRole('heading', { name: 'Session missions' }).waitFor();
    assert.equal(await win.page.getByRole('heading', { name: 'Eden editor' }).count(), 0);

    const withEden = (settings, fields = {}) => ({ ...signedIn(BASE, { ...READY, ...settings }), eden_available: true, ...fields });
    await win.open(
      core(withEden({ eden_bridge: false, eden_reviews: false }), [
        ['set_eden_bridge', { ok: withEden({ eden_bridge: true, eden_reviews: false }) }],
        ['set_eden_reviews', { error: { kind: 'error', message: "this launcher build doesn't include the Eden bridge" } }],
        ['app_state', { ok: withEden({ eden_bridge: false, eden_reviews: false }) }, { ok: withEden({ eden_bridge: false, eden_reviews: false }) }, { ok: withEden({ eden_bridge: true, eden_reviews: false }) }],
      ]),
    );
    await tab('Settings').click();
    await button('Sessions and tools').click();
    await win.page.getByRole('heading', { name: 'Eden editor' }).waitFor();
    assert.equal(await visible(text('The editor connects once you start the game with Play without connecting.')), false);
    await win.page.getByLabel("Let the community's AI mission tools work in the Eden editor").click();
    await text('The editor connects once you start the game with Play without connecting.').waitFor();
    assert.deepEqual(await argsOf('set_eden_bridge'), [{ enabled: true }]);
    await win.page.getByLabel('Guided reviews from the website').click();
    await text("this launcher build doesn't include the Eden bridge").waitFor();
    assert.equal(await win.page.getByLabel('Guided reviews from the website').isEnabled(), true);
  });

  it('keeps the radio transcripts choice in the Sessions and tools pane', async () => {
    const unanswered = transcripts({ available: true, orvex_enabled: true, verified: true, consent: null, notice_seen: false });
    await win.open(
      core(signedIn(BASE, READY), [
        ['radio_transcripts', { ok: unanswered }],
        ['set_radio_transcripts', { ok: { ...unanswered, consent: true, notice_seen: true, in_game: true, plugin_connected: true, sent: 1, error: 'upload refused' } }],
      ]),
    );
    await tab('Settings').click();
    await button('Sessions and tools').click();
    const box = win.page.getByLabel('Send my radio calls for replay transcripts');
    await box.waitFor();
    assert.equal(await box.isChecked(), false);
    await text('Not sending yet: choose below.').waitFor();
    assert.equal(await win.page.locator('[data-radio-mode="banner"]').count(), 0);
    await box.click();
    await text('On and sending (1 radio call so far).').waitFor();
    await text('Last problem: upload refused').waitFor();
    assert.equal(await box.isChecked(), true);
    assert.deepEqual(await argsOf('set_radio_transcripts'), [{ enabled: true }]);
  });

  it('opens the log folder and runs the setup again from the Community pane', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['log_folder', { ok: '/home/p/.local/share/orvex/logs' }],
        ['open_folder', { ok: null }],
      ]),
    );
    await tab('Settings').click();
    await button('Community').click();
    assert.equal(await visible(win.page.getByText("Your sign-in is kept in your desktop's keyring (or a private file when none is running) and lasts 30 days. Signed in as Kestrel.")), true);
    assert.equal(await visible(win.page.getByText(/to Sorvik's staff so they can fix it/)), true);
    await button('Open log folder').click();
    await countIs('open_folder', 1);
    assert.deepEqual(await argsOf('open_folder'), [{ path: '/home/p/.local/share/orvex/logs' }]);
    await button('Run setup again').click();
    await button('Skip setup').waitFor();
  });
});
