// The Tracker and Settings tabs, in Chromium against the built page.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { fullServer, PROTON_READY, RADIO_KEY, serversReply, signedIn, startReplies, transcripts } from '../support/records.js';
import { closeChecked, harnessForFile, Window } from './harness.mjs';

const BASE = 'https://panel.sorvik.example';
const READY = { mods_dir: '/home/p/mods', arma_exe: '/games/arma3/arma3_x64.exe' };

let win;

const harness = harnessForFile();

beforeEach(() => {
  win = new Window(harness.server);
});

afterEach(() => closeChecked(win, { secret: RADIO_KEY }));

const core = (appState = signedIn(BASE, READY), more = []) =>
  startReplies(appState, [['servers', { ok: serversReply([fullServer(1, 'Alpha')]) }], ...more]);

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
    assert.equal(await first.locator('.eyebrow').textContent(), "Today's session · \u2068Operation Dawn\u2069");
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
    await text('Last problem: \u2068upload refused\u2069').waitFor();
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
    assert.equal(await visible(win.page.getByText("Your sign-in is kept in your desktop's keyring (or a private file when none is running) and lasts 30 days. Signed in as \u2068Kestrel\u2069.")), true);
    assert.equal(await visible(win.page.getByText(/to \u2068Sorvik\u2069's staff so they can fix it/)), true);
    await button('Open log folder').click();
    await countIs('open_folder', 1);
    assert.deepEqual(await argsOf('open_folder'), [{ path: '/home/p/.local/share/orvex/logs' }]);
    await button('Run setup again').click();
    await button('Skip setup').waitFor();
  });
});

describe('the Game pane', () => {
  const ARMA = '/games/Arma 3/arma3_x64.exe';
  const game = () => win.page.locator('[data-pane="game"]');
  const folders = () => win.page.locator('.section.folders');

  it('saves the folders as typed, keeps them when refused, and checks Proton again for a new Arma 3', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['set_paths', { error: { kind: 'error', message: '/games/Arma 3 doesn\'t exist' } }, { ok: null }],
        ['app_state', { ok: signedIn(BASE, READY) }, { ok: signedIn(BASE, READY) }, { ok: signedIn(BASE, { ...READY, arma_exe: ARMA, mods_dir: null }) }],
      ]),
    );
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    await countIs('proton_status', 1);
    const save = folders().getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await folders().getByLabel('Arma 3 (arma3_x64.exe)').fill('/games/Arma 3');
    await folders().getByLabel('Mods folder').fill('');
    await save.click();
    await folders().getByText("/games/Arma 3 doesn't exist").waitFor();
    assert.equal(await folders().getByLabel('Arma 3 (arma3_x64.exe)').inputValue(), '/games/Arma 3');
    assert.equal(await folders().getByLabel('Mods folder').getAttribute('placeholder'), '~/ArmaMods');
    await folders().getByLabel('Arma 3 (arma3_x64.exe)').fill(ARMA);
    await folders().getByRole('button', { name: 'Use a folder next to Arma 3' }).click();
    assert.equal(await folders().getByLabel('Mods folder').inputValue(), '/games/Arma 3/!Orvex');
    await folders().getByLabel('Mods folder').fill('');
    await save.click();
    await folders().getByText('Saved.').waitFor();
    assert.deepEqual(await argsOf('set_paths'), [
      { modsDir: null, armaExe: '/games/Arma 3' },
      { modsDir: null, armaExe: ARMA },
    ]);
    await countIs('proton_status', 2);
  });

  it('browses with the native chooser, keeps the field when nothing is chosen, and detects Arma 3', async () => {
    await win.open(
      core(signedIn(BASE, { mods_dir: '/home/p/mods' }), [
        ['detect_arma', { ok: null }, { ok: ARMA }],
        ['plugin:dialog|open', { ok: '/games/other/arma3_x64.exe' }, { ok: null }, { ok: '/data/mods' }],
      ]),
    );
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    await folders().getByText("Couldn't find Arma 3 in Steam's libraries. Browse to arma3_x64.exe instead.").waitFor();
    await folders().getByRole('button', { name: 'Browse' }).first().click();
    await win.until(async () => (await folders().getByLabel('Arma 3 (arma3_x64.exe)').inputValue()) === '/games/other/arma3_x64.exe', 'the chosen program');
    await folders().getByRole('button', { name: 'Browse' }).first().click();
    await countIs('plugin:dialog|open', 2);
    assert.equal(await folders().getByLabel('Arma 3 (arma3_x64.exe)').inputValue(), '/games/other/arma3_x64.exe');
    await folders().getByRole('button', { name: 'Browse' }).nth(1).click();
    await win.until(async () => (await folders().getByLabel('Mods folder').inputValue()) === '/data/mods', 'the chosen folder');
    assert.deepEqual(await argsOf('plugin:dialog|open'), [
      { directory: false, title: 'Find arma3_x64.exe', filters: [{ name: 'Arma 3', extensions: ['exe'] }] },
      { directory: false, title: 'Find arma3_x64.exe', defaultPath: '/games/other/arma3_x64.exe', filters: [{ name: 'Arma 3', extensions: ['exe'] }] },
      { directory: true, title: 'Folder for mods', defaultPath: '/home/p/mods' },
    ]);
    await folders().getByRole('button', { name: 'Detect' }).click();
    await folders().getByText('Found Arma 3. Save to keep it.').waitFor();
    assert.equal(await folders().getByLabel('Arma 3 (arma3_x64.exe)').inputValue(), ARMA);
  });

  it('shows what Proton needs', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['proton_status', { ok: { proton: null, prefix_ready: false, steam_running: false, battleye_runtime: false, needs_steam_run: true, error: null } }],
      ]),
    );
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    const lines = () => win.page.locator('.section.proton .checks li').allTextContents();
    await win.until(async () => (await lines()).length === 4, 'the checks');
    assert.deepEqual(await lines(), [
      'Proton not found',
      'On NixOS, Proton runs through steam-run: add programs.steam.enable = true; and steam-run to your configuration, rebuild, then press Check again.',
      "Steam isn't running: start it before you press Play",
      'No Proton BattlEye Runtime: only needed for servers with BattlEye on (install it from your Steam library)',
    ]);
    assert.equal(await win.page.locator('.section.proton input').getAttribute('placeholder'), 'Not found');
  });

  it('keeps a saved profile that is gone, marked as not found', async () => {
    await win.open(
      core(signedIn(BASE, { ...READY, arma_profile: 'Rifleman' }), [
        ['list_profiles', { ok: [{ name: 'steamuser', path: '/p/steamuser', default: true }, { name: 'Medic', path: '/p/Medic', default: false }] }],
        ['set_launch_prefs', { ok: null }],
      ]),
    );
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    const select = win.page.locator('.section.profile select');
    await win.until(async () => (await select.locator('option').count()) === 4, 'the profiles');
    assert.deepEqual(await select.locator('option').allTextContents(), ["Arma's default profile", '\u2068steamuser\u2069 (Proton default)', '\u2068Medic\u2069', '\u2068Rifleman\u2069 (not found)']);
    assert.equal(await select.inputValue(), 'Rifleman');
    await select.selectOption('Medic');
    await win.page.getByLabel('Join TeamSpeak when playing on a server with ACRE2 or TFAR').click();
    await win.page.locator('.section.profile').getByRole('button', { name: 'Save' }).click();
    await countIs('set_launch_prefs', 1);
    assert.deepEqual(await argsOf('set_launch_prefs'), [{ armaProfile: 'Medic', openTeamspeak: false }]);
  });

  it('sends exactly the launch options record, and only when it changed', async () => {
    await win.open(core(signedIn(BASE, READY), [['set_launch_options', { ok: null }]]));
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    const section = win.page.locator('.section.launch');
    const save = section.getByRole('button', { name: 'Save' });
    await section.waitFor();
    assert.equal(await save.isDisabled(), true);
    await section.getByLabel('Force window mode').click();
    assert.equal(await save.isEnabled(), true);
    await section.getByLabel('Force window mode').click();
    assert.equal(await save.isDisabled(), true);

    assert.equal(await section.locator('details').getAttribute('open'), null);
    await section.getByText('Advanced').click();
    await section.getByLabel('CPU count').fill('2.7');
    await section.getByLabel('System memory limit (MB)').fill('0');
    assert.equal(await section.getByLabel('File operations').isDisabled(), true);
    await section.getByLabel('Set extra threads').click();
    await section.getByLabel('Command line').fill('  -noSound  ');
    await save.click();
    await section.getByText('Saved. Used the next time you press Play.').waitFor();
    const [{ options }] = await argsOf('set_launch_options');
    assert.deepEqual(Object.keys(options), Object.keys(signedIn().settings.launch));
    assert.deepEqual(options, { ...signedIn().settings.launch, cpu_count: 2, max_mem: null, ex_threads: 0, extra: '-noSound' });
  });

  it('browses for the parameter file and the profile folder, each chooser titled by its field', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['plugin:dialog|open', { ok: '/games/arma3/server.par' }, { ok: '/home/p/profiles' }, { ok: null }],
        ['set_launch_options', { ok: null }],
      ]),
    );
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    const section = win.page.locator('.section.launch');
    await section.getByText('Advanced').click();
    const browse = section.getByRole('button', { name: 'Browse' });
    await browse.first().click();
    await win.until(async () => (await section.getByLabel('Parameter file').inputValue()) === '/games/arma3/server.par', 'the chosen file');
    await browse.nth(1).click();
    await win.until(async () => (await section.getByLabel('Profile folder').inputValue()) === '/home/p/profiles', 'the chosen folder');
    await browse.nth(1).click();
    await countIs('plugin:dialog|open', 3);
    assert.equal(await section.getByLabel('Profile folder').inputValue(), '/home/p/profiles');
    assert.deepEqual(await argsOf('plugin:dialog|open'), [
      { directory: false, title: 'Parameter file' },
      { directory: true, title: 'Profile folder' },
      { directory: true, title: 'Profile folder', defaultPath: '/home/p/profiles' },
    ]);
    await section.getByRole('button', { name: 'Save' }).click();
    await section.getByText('Saved. Used the next time you press Play.').waitFor();
    const [{ options }] = await argsOf('set_launch_options');
    assert.deepEqual([options.par_file, options.profiles_dir], ['/games/arma3/server.par', '/home/p/profiles']);
  });

  it('opens the advanced part when something in it is set, and counts it', async () => {
    const launch = { ...signedIn().settings.launch, cpu_count: 4, ex_threads: 5, extra: '-debug' };
    await win.open(core(signedIn(BASE, { ...READY, launch })));
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    const section = win.page.locator('.section.launch');
    await section.getByText('3 set').waitFor();
    assert.equal(await section.locator('details').getAttribute('open'), '');
    assert.equal(await section.getByLabel('File operations').isChecked(), true);
    assert.equal(await section.getByLabel('Texture loading').isChecked(), false);
    assert.equal(await section.getByLabel('Geometry loading').isChecked(), true);
    assert.equal(await section.getByRole('button', { name: 'Save' }).isDisabled(), true);
    assert.equal(await game().locator('.section').count(), 4);
  });

  it('keeps its own look in the smallest window: one-line buttons, a monospace command line, a dark threads group', async () => {
    await win.open(core(signedIn(BASE, { ...READY, proton_dir: PROTON_READY.proton.proton_dir })));
    await win.page.setViewportSize({ width: 860, height: 560 });
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    const section = win.page.locator('.section.launch');
    await section.getByText('Advanced').click();
    await win.page.locator('.section.proton').getByRole('button', { name: "Use Arma's own" }).waitFor();
    const lines = await game().locator('.btn').evaluateAll((els) =>
      els
        .filter((el) => el.offsetParent !== null)
        .map((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return [el.textContent.trim(), new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
        })
        .filter(([, n]) => n > 1),
    );
    assert.deepEqual(lines, [], 'buttons broken over lines');
    assert.match(await section.getByLabel('Command line').evaluate((el) => getComputedStyle(el).fontFamily), /monospace/);
    const group = await section.locator('fieldset').evaluate((el) => [getComputedStyle(el).borderTopStyle, getComputedStyle(el).borderTopColor]);
    assert.deepEqual(group, ['solid', await section.evaluate((el) => getComputedStyle(el).borderTopColor)]);
  });
});

describe('the Mods and downloads pane', () => {
  it('adds, de-duplicates and removes other folders, and saves the exact preferences', async () => {
    await win.open(
      core(signedIn(BASE, { ...READY, linked_mod_dirs: ['/data/Mods'], learned_streams: { [BASE]: 6 } }), [
        ['workshop_dirs', { ok: ['/steam/workshop/content/107410', '/DATA/mods'] }],
        ['plugin:dialog|open', { ok: '/data/mods' }, { ok: '/games/more' }],
        ['set_mod_prefs', { error: { kind: 'error', message: '/games/more isn\'t a folder' } }, { ok: null }],
      ]),
    );
    await tab('Settings').click();
    await button('Mods and downloads').click();
    const section = win.page.locator('.section.mod-folders');
    await section.getByText('Steam Workshop, found automatically').waitFor();
    assert.deepEqual(await section.locator('.workshop .mono').allTextContents(), ['/steam/workshop/content/107410']);
    const select = section.getByLabel('Download streams');
    assert.equal(await select.locator('option').first().textContent(), 'Automatic (6 last time)');
    assert.equal(await select.locator('option').nth(1).textContent(), '1 file at once');
    assert.equal(await select.locator('option').nth(2).textContent(), '2 files at once');
    const save = section.getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await section.getByRole('button', { name: 'Add folder…' }).click();
    await countIs('plugin:dialog|open', 1);
    assert.deepEqual(await section.locator('.linked .mono').allTextContents(), ['/data/Mods']);
    await section.getByRole('button', { name: 'Add folder…' }).click();
    await win.until(async () => (await section.locator('.linked').count()) === 2, 'the added folder');
    await select.selectOption('4');
    await section.getByText('Always download 4 files at once.').waitFor();
    await section.getByLabel("Delete files in my mods folder that the server doesn't use").click();
    await save.click();
    await section.getByText("/games/more isn't a folder").waitFor();
    await section.locator('.linked').nth(1).getByRole('button', { name: 'Remove' }).click();
    await save.click();
    await section.getByText('Saved.').waitFor();
    assert.deepEqual(await argsOf('set_mod_prefs'), [
      { linked: ['/data/Mods', '/games/more'], removeUnknown: true, streams: 4 },
      { linked: ['/data/Mods'], removeUnknown: true, streams: 4 },
    ]);
  });

  it('measures the download speed and cancels a test when the tab is left', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['speed_test', { ok: { kind: 'measured', best_streams: 3, windows: [] }, gate: 'first' }, { ok: { kind: 'no_files' }, gate: 'second' }],
        ['cancel_speed_test', { ok: null }],
      ]),
    );
    await tab('Settings').click();
    await button('Mods and downloads').click();
    const section = win.page.locator('.section.speed');
    await section.getByRole('button', { name: 'Run speed test' }).click();
    await section.getByText('Measuring…').waitFor();
    await win.emit('speedtest-progress', { streams: 1, rate: 1048576 });
    await win.emit('speedtest-progress', { streams: 3, rate: 4194304 });
    await win.until(async () => (await section.locator('.windows li').count()) === 2, 'two windows');
    assert.deepEqual(await section.locator('.windows li').evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim())), [
      '1 file 1.0 MB/s',
      '3 files 4.0 MB/s',
    ]);
    await win.open_gate('first');
    await section.getByText('Fastest at 3 files at once. Syncs start there and keep adjusting.').waitFor();
    assert.equal(await section.locator('.windows li.best').textContent().then((t) => t.includes('3 files')), true);
    await section.getByRole('button', { name: 'Test again' }).click();
    await section.getByText('Measuring…').waitFor();
    await tab('Servers').click();
    await countIs('cancel_speed_test', 1);
    await win.open_gate('second');
  });
});

describe('the TeamSpeak pane', () => {
  it('installs TeamSpeak 3 into the prefix with progress when none is found', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['detect_teamspeak', { ok: null }, { ok: '/pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe' }],
        ['install_teamspeak', { ok: null, gate: 'install' }],
      ]),
    );
    await tab('Settings').click();
    await button('TeamSpeak').click();
    const section = win.page.locator('.section.teamspeak');
    await section.getByText(/TeamSpeak 3 isn't in Arma's Proton prefix yet\./).waitFor();
    assert.equal(await section.getByLabel('TeamSpeak 3 client (ts3client_win64.exe)').getAttribute('placeholder'), 'Not found');
    await section.getByRole('button', { name: 'Install TeamSpeak 3' }).click();
    await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('teamspeak-progress')), 'the progress listener');
    await win.emit('teamspeak-progress', { done: 1048576, total: 3145728 });
    await section.getByText('Downloading TeamSpeak 3 · 1.0 MB of 3.0 MB').waitFor();
    await win.emit('teamspeak-progress', { done: 3145728, total: 3145728 });
    await section.getByText("Installing TeamSpeak 3 into Arma's Proton prefix…").waitFor();
    await win.open_gate('install');
    await section.getByText("TeamSpeak 3 is installed in Arma's Proton prefix.").waitFor();
    assert.equal(
      await section.getByLabel('TeamSpeak 3 client (ts3client_win64.exe)').inputValue(),
      '/pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe',
    );
    assert.equal(await section.getByRole('button', { name: 'Install TeamSpeak 3' }).count(), 0);
  });

  it('keeps the shown program when a chosen one is refused', async () => {
    const found = '/pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe';
    await win.open(
      core(signedIn(BASE, READY), [
        ['detect_teamspeak', { ok: found }],
        ['plugin:dialog|open', { ok: '/usr/bin/ts3client_linux_amd64' }],
        ['set_teamspeak_exe', { error: { kind: 'error', message: "/usr/bin/ts3client_linux_amd64 is the Linux TeamSpeak 3, which can't load ACRE2's or TFAR's plugin" } }],
      ]),
    );
    await tab('Settings').click();
    await button('TeamSpeak').click();
    const section = win.page.locator('.section.teamspeak');
    await section.getByText(/Found automatically\. If that's the wrong TeamSpeak/).waitFor();
    await section.getByRole('button', { name: 'Browse…' }).click();
    await section.getByText(/is the Linux TeamSpeak 3/).waitFor();
    assert.equal(await section.getByLabel('TeamSpeak 3 client (ts3client_win64.exe)').inputValue(), found);
    assert.deepEqual(await argsOf('plugin:dialog|open'), [
      { directory: false, title: 'Find ts3client_win64.exe', defaultPath: found, filters: [{ name: 'TeamSpeak 3', extensions: ['exe'] }] },
    ]);
  });

  it('links the TeamSpeak identity with a code, choosing the player by the Arma profile', async () => {
    const linked = { link: { ts_uid: 'abc=', nickname: 'rifleman', linked_at: '2026-01-11T18:00:00Z' }, available: true };
    await win.open(
      core(signedIn(BASE, { ...READY, arma_profile: 'Rifleman' }), [
        ['ts_link_status', { ok: { link: null, available: true } }, { ok: { link: null, available: true } }],
        ['ts_online', { ok: [{ clid: 7, nickname: 'Medic' }, { clid: 9, nickname: 'rifleman' }] }],
        ['ts_send_code', { ok: null }],
        ['ts_confirm_code', { ok: linked }],
        ['ts_unlink', { ok: null }],
      ]),
    );
    await tab('Settings').click();
    await button('TeamSpeak').click();
    const section = win.page.locator('.section.ts-identity');
    await section.getByRole('button', { name: 'Find me on TeamSpeak' }).click();
    await section.getByLabel('Which one is you?').waitFor();
    assert.equal(await section.getByLabel('Which one is you?').inputValue(), '9');
    await section.getByRole('button', { name: 'Send code' }).click();
    const field = section.getByLabel('Code from TeamSpeak');
    await field.waitFor();
    await field.fill('12345');
    assert.equal(await section.getByRole('button', { name: 'Link' }).isDisabled(), true);
    await field.fill('123456');
    await section.getByRole('button', { name: 'Link' }).click();
    await section.getByText('\u2068rifleman\u2069', { exact: true }).waitFor();
    assert.deepEqual(await argsOf('ts_send_code'), [{ clid: 9 }]);
    assert.deepEqual(await argsOf('ts_confirm_code'), [{ code: '123456' }]);
    await section.getByRole('button', { name: 'Unlink' }).click();
    await section.getByRole('button', { name: 'Find me on TeamSpeak' }).waitFor();
  });

  it('is hidden when the community does not link identities', async () => {
    await win.open(core());
    await tab('Settings').click();
    await button('TeamSpeak').click();
    await countIs('ts_link_status', 1);
    await win.page.locator('.section.teamspeak').waitFor();
    assert.equal(await win.page.locator('.section.ts-identity').count(), 0);
  });
});

describe('the setup wizard', () => {
  const ARMA = '/games/Arma 3/ARMA3_X64.EXE';
  const fresh = (settings = {}, fields = {}) => ({ ...signedIn(BASE, { setup_version: 0, ...settings }), ...fields });
  const eyebrow = () => win.page.locator('.wizard .main > .eyebrow').textContent();
  const next = () => win.page.locator('.wizard .main > .foot .btn.primary');

  it('walks through the seven Linux steps, saving as it goes, and ends in the shell', async () => {
    const saved = fresh({ arma_exe: ARMA, mods_dir: '/games/Arma 3/!Orvex' });
    const done = signedIn(BASE, { arma_exe: ARMA, mods_dir: '/games/Arma 3/!Orvex' });
    await win.open(
      core(fresh(), [
        ['app_state', { ok: fresh() }, { ok: fresh() }, { ok: saved }, { ok: done }],
        ['detect_arma', { ok: null }],
        ['set_paths', { error: { kind: 'error', message: 'the mods folder must be a full path' } }, { ok: null }],
        ['proton_status', { ok: { ...PROTON_READY, prefix_ready: false } }],
        ['ts_link_status', { ok: { link: null, available: true } }],
        ['finish_setup', { ok: done }],
      ]),
    );
    await win.page.locator('.wizard').waitFor();
    assert.equal(await eyebrow(), 'Step 1 of 7');
    assert.deepEqual(await win.page.locator('.steps li').allTextContents(), [
      '1Arma 3', '2Proton', '3Mods you already have', '4Arma profile', '5TeamSpeak', '6Download speed', '7All set',
    ]);
    assert.equal(await next().isDisabled(), true);
    await win.page.getByLabel('Arma 3 (arma3_x64.exe)').fill(ARMA);
    assert.equal(await next().isDisabled(), true);
    await win.page.getByLabel('Mods folder').fill('mods');
    assert.equal(await next().isEnabled(), true);
    await next().click();
    await text('the mods folder must be a full path').waitFor();
    assert.equal(await eyebrow(), 'Step 1 of 7');
    await win.page.getByLabel('Mods folder').fill('');
    await win.page.getByRole('button', { name: 'Use a folder next to Arma 3' }).click();
    await next().click();
    await win.until(async () => (await eyebrow()) === 'Step 2 of 7', 'the Proton step');
    assert.deepEqual(await argsOf('set_paths'), [
      { modsDir: 'mods', armaExe: ARMA },
      { modsDir: '/games/Arma 3/!Orvex', armaExe: ARMA },
    ]);
    await text('You can carry on and fix this later in Settings; Play needs it.').waitFor();
    assert.equal(await win.page.locator('.steps li').first().textContent(), '✓Arma 3');
    await next().click();
    await text("No Steam Workshop mods found. That's fine: the launcher downloads what you need.").waitFor();
    await next().click();
    await win.page.locator('.section.profile').waitFor();
    await next().click();
    await win.page.getByRole('heading', { name: 'Your TeamSpeak identity' }).waitFor();
    await text('Linking is optional, and you can do it later from Settings.').waitFor();
    await button('Back').click();
    await win.page.locator('.section.profile').waitFor();
    await next().click();
    await next().click();
    await win.until(async () => (await eyebrow()) === 'Step 6 of 7', 'the speed step');
    assert.equal(await next().textContent(), 'Skip');
    await next().click();
    await win.page.getByRole('heading', { name: 'All set' }).waitFor();
    const rows = await win.page.locator('.summary div').evaluateAll((els) => els.map((e) => `${e.querySelector('dt').textContent}: ${e.querySelector('dd').textContent}`));
    assert.deepEqual(rows, [
      `Arma 3: ${ARMA}`,
      'Mods folder: /games/Arma 3/!Orvex',
      'Proton: Not ready: see Settings → Proton',
      'Other mod folders: None besides the Steam Workshop',
      "Arma profile: Arma's default profile",
      'TeamSpeak identity: Not linked',
      'Download speed: Automatic',
    ]);
    assert.equal(await button('Skip setup').count(), 0);
    assert.equal(await win.callCount('set_mod_prefs'), 0);
    assert.equal(await win.callCount('set_launch_prefs'), 0);
    await button('Start').click();
    await tab('Servers').waitFor();
    assert.equal(await win.callCount('finish_setup'), 1);
  });

  it("keeps Next in one place from step to step, with one primary button a step, in the window's sizes", async () => {
    for (const size of [{ width: 1180, height: 760 }, { width: 860, height: 560 }]) {
      await win.open(core(fresh(READY), [['ts_link_status', { ok: { link: null, available: true } }]]));
      await win.page.setViewportSize(size);
      await win.page.locator('.wizard').waitFor();
      const places = new Set();
      for (let n = 1; n <= 7; n++) {
        await win.until(async () => (await eyebrow()) === `Step ${n} of 7`, `step ${n}`);
        if (n === 5) {
          const heading = win.page.getByRole('heading', { name: 'Your TeamSpeak identity' });
          await heading.waitFor();
          const install = await button('Install TeamSpeak 3').boundingBox();
          const below = await heading.boundingBox();
          assert.ok(below.y - (install.y + install.height) >= 8, `the identity heading ${below.y - install.y - install.height} px under Install`);
        }
        const primaries = await win.page.locator('.wizard .btn.primary').evaluateAll((els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.textContent.trim()));
        assert.equal(primaries.length, 1, `step ${n} at ${size.width}×${size.height}: ${primaries.join(', ')}`);
        const box = await next().boundingBox();
        places.add(`${Math.round(box.x + box.width)},${Math.round(box.y)}`);
        if (n < 7) await next().click();
      }
      assert.equal(places.size, 1, `Next at ${[...places].join(' and ')} in ${size.width}×${size.height}`);
    }
  });

  it('scrolls the TeamSpeak step in the smallest window to its identity link, with Next where it was', async () => {
    await win.open(core(fresh(READY), [
      ['ts_link_status', { ok: { link: null, available: true } }],
      ['ts_online', { ok: [{ clid: 17, nickname: 'Test Pilot' }] }],
    ]));
    await win.page.setViewportSize({ width: 860, height: 560 });
    await win.page.locator('.wizard').waitFor();
    for (let n = 2; n <= 5; n++) {
      await next().click();
      await win.until(async () => (await eyebrow()) === `Step ${n} of 7`, `step ${n}`);
    }
    const body = win.page.locator('.wizard .body');
    const findMe = button('Find me on TeamSpeak');
    await findMe.waitFor({ state: 'attached' });
    const place = await next().boundingBox();
    const card = await body.boundingBox();
    // The step is taller than the card here: the button starts below the card's foot.
    assert.ok((await findMe.boundingBox()).y >= card.y + card.height, 'the button is in the card before scrolling');
    await findMe.scrollIntoViewIfNeeded();
    const shown = await findMe.boundingBox();
    assert.ok(shown.y >= card.y && shown.y + shown.height <= card.y + card.height, 'the button scrolled into the card');
    assert.ok((await body.evaluate((b) => b.scrollTop)) > 0);
    assert.deepEqual(await next().boundingBox(), place);
    await findMe.click();
    await countIs('ts_online', 1);
  });

  it('has six steps and no Proton row elsewhere', async () => {
    const windows = (s = {}) => fresh({ arma_exe: 'C:\\Arma 3\\arma3_x64.exe', mods_dir: 'D:\\Mods', ...s }, { platform: 'windows' });
    await win.open(core(windows(), [['speed_test', { ok: { kind: 'no_files' } }]]));
    await win.page.locator('.wizard').waitFor();
    assert.equal(await eyebrow(), 'Step 1 of 6');
    for (let i = 2; i <= 5; i++) {
      await next().click();
      await win.until(async () => (await eyebrow()) === `Step ${i} of 6`, `step ${i}`);
    }
    await win.page.getByRole('button', { name: 'Run speed test' }).click();
    await text('Skipped: this community has no downloadable mods to test with yet.').waitFor();
    assert.equal(await next().textContent(), 'Next');
    await next().click();
    const labels = await win.page.locator('.summary dt').allTextContents();
    assert.equal(labels.includes('Proton'), false);
    await text('Skipped: no mods to test with').waitFor();
    await text('Not used by this community').waitFor();
  });

  it('"Skip setup" finishes at once without saving the shown step', async () => {
    await win.open(
      core(fresh(), [
        ['app_state', { ok: fresh() }, { ok: fresh() }, { ok: signedIn(BASE) }],
        ['finish_setup', { error: { kind: 'error', message: "couldn't save settings.json" } }, { ok: signedIn(BASE) }],
      ]),
    );
    await win.page.getByLabel('Mods folder').fill('/data/mods');
    await button('Skip setup').click();
    await text("couldn't save settings.json").waitFor();
    await button('Skip setup').click();
    await tab('Servers').waitFor();
    assert.equal(await win.callCount('set_paths'), 0);
  });
});
