// The Servers tab, the server view and the banners, in Chromium against the built page.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import {
  fullServer,
  info,
  launchResult,
  mod,
  modStatus,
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

const BASE = 'https://panel.sorvik.example';
const MiB = 1024 * 1024;
const READY = { mods_dir: '/home/p/mods', arma_exe: '/games/arma3/arma3_x64.exe' };
const UNAUTHORIZED = { kind: 'unauthorized', message: 'your sign-in has expired' };

const ALPHA = fullServer(1, 'Alpha', { mods: [mod(11, 'CBA_A3', { size: 2 * MiB }), mod(12, 'ACE', { size: 10 * MiB })] });
const BRAVO = fullServer(2, 'Bravo', { mods: [mod(21, 'RHS', { size: 50 * MiB })] });
const ALPHA_OK = serverStatus(1, [modStatus(11, 'ok', { path: '/home/p/mods/@cba_a3' }), modStatus(12, 'ok', { path: '/home/p/mods/@ace' })]);
const BRAVO_OK = serverStatus(2, [modStatus(21, 'ok', { path: '/home/p/mods/@rhs' })]);
const ALPHA_OUTDATED = serverStatus(1, [
  modStatus(11, 'ok', { path: '/home/p/mods/@cba_a3' }),
  modStatus(12, 'update', { bytes: 3 * MiB, path: '/home/p/mods/@ace' }),
]);

let win;
let expectedProblems;

const harness = harnessForFile();

beforeEach(() => {
  win = new Window(harness.server);
  expectedProblems = [];
});

afterEach(() => closeChecked(win, { secret: RADIO_KEY, expectedProblems }));

// A signed-in start with Alpha and Bravo, everything up to date; `more` adds or replaces replies.
const core = (appState = signedIn(BASE, READY), more = []) =>
  startReplies(appState, [['servers', { ok: serversReply([ALPHA, BRAVO]) }], ['server_status', { ok: ALPHA_OK }], ...more]);

const button = (name) => win.page.getByRole('button', { name, exact: true });
const text = (t) => win.page.getByText(t, { exact: true });
const visible = async (locator) => (await locator.count()) > 0 && (await locator.first().isVisible());
// The join link's notice as shown: read once it appears, so a wrong text fails at once.
const joinNotice = async () => (await win.page.locator('.banner.join .text').textContent()).trim();
const view = () => win.page.locator('.server-view');
const strip = () => win.page.locator('[data-strip]');
const column = () => win.page.locator('.server-column');
const argsOf = async (name) => (await win.calls(name)).map((c) => c.args);
const detailIs = (t) => win.until(async () => (await strip().locator('.sync-detail').textContent()) === t, `the detail "${t}"`);
const countIs = (name, n) => win.until(async () => (await win.callCount(name)) === n, `${n} calls of ${name}`);

describe('the server list', () => {
  it('shows the stored list for the same address before a slow servers reply', async () => {
    await win.open(core());
    await view().getByRole('heading', { name: 'Alpha' }).waitFor();
    await win.open(core(signedIn(BASE, READY), [['servers', { ok: serversReply([BRAVO]), gate: 'servers' }]]));
    await column().getByRole('button', { name: /Alpha/ }).waitFor();
    assert.equal(await column().locator('.server-button').count(), 2);
    assert.equal(await column().locator('.server-button.selected').textContent().then((t) => t.includes('Alpha')), true);
    await view().getByRole('heading', { name: 'Alpha' }).waitFor();
    assert.deepEqual(await argsOf('server_status'), [{ serverId: 1 }]);
    await win.open_gate('servers');
    // Alpha is gone from the list, so the first listed server is chosen.
    await view().getByRole('heading', { name: 'Bravo' }).waitFor();
    assert.equal(await column().locator('.server-button').count(), 1);
  });

  it('does not use a list stored for another address', async () => {
    await win.open(core());
    await view().getByRole('heading', { name: 'Alpha' }).waitFor();
    await win.open(core(signedIn('https://other.example', READY), [['servers', { ok: serversReply([BRAVO]), gate: 'servers' }]]));
    await column().locator('.refresh[aria-disabled="true"]').waitFor();
    assert.equal(await column().locator('.server-button').count(), 0);
    await win.open_gate('servers');
    await view().getByRole('heading', { name: 'Bravo' }).waitFor();
  });

  it('refreshes every 30 s only on the Servers tab', async () => {
    await win.open(core(), { clock: 'install' });
    await view().getByRole('heading', { name: 'Alpha' }).waitFor();
    assert.equal(await win.callCount('servers'), 1);
    await win.page.clock.runFor(30_000);
    await countIs('servers', 2);
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    await win.page.clock.runFor(61_000);
    await win.page.getByRole('tab', { name: 'Tracker' }).click();
    await win.page.getByRole('tab', { name: 'Servers' }).click();
    await view().getByRole('heading', { name: 'Alpha' }).waitFor();
    assert.equal(await win.callCount('servers'), 2);
    await win.page.clock.runFor(30_000);
    await countIs('servers', 3);
  });

  it('shows state labels, missions and unknown states in the column, and the raw word in the hero', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        [
          'servers',
          {
            ok: serversReply([
              fullServer(1, 'Alpha', { state: 'starting' }),
              fullServer(2, 'Bravo', { state: 'maintenance' }),
              fullServer(3, 'Charlie', { state: 'stopped', mission: 'Dawn (Altis)' }),
            ]),
          },
        ],
        ['server_status', { ok: serverStatus(1) }],
      ]),
    );
    await view().getByRole('heading', { name: 'Alpha' }).waitFor();
    const rows = await column().locator('.server-button').evaluateAll((els) =>
      els.map((e) => [e.querySelector('.server-second').textContent, e.querySelector('.dot').getAttribute('title')]),
    );
    assert.deepEqual(rows, [
      ['Starting', 'Starting'],
      ['maintenance', 'maintenance'],
      ['Dawn (Altis)', 'Offline'],
    ]);
    assert.equal(await view().locator('.eyebrow.state').textContent(), 'starting');
  });

  it('shows community texts as text, never as markup', async () => {
    const name = '<img src=x onerror="window.__pwned=1">';
    await win.open(
      core(signedIn(BASE, READY), [
        ['servers', { ok: serversReply([fullServer(1, name, { mission: '<b>Op</b>', mods: [mod(11, '<i>mod</i>')] })]) }],
        ['server_status', { ok: serverStatus(1, [modStatus(11, 'error', { error: '<u>broken</u>' })]) }],
      ]),
    );
    await view().getByRole('heading', { name }).waitFor();
    await column().getByText(name, { exact: true }).waitFor();
    await view().getByText('<u>broken</u>', { exact: true }).waitFor();
    assert.equal(await win.page.locator('main img[src="x"], main b, main i, main u').count(), 0);
    assert.equal(await win.page.evaluate(() => window.__pwned ?? null), null);
  });
});

describe('an expired sign-in', () => {
  for (const [name, more] of [
    ['servers', [['servers', { error: UNAUTHORIZED }]]],
    ['server_status', [['server_status', { error: UNAUTHORIZED }]]],
  ]) {
    it(`from ${name} returns to the welcome screen without a message`, async () => {
      await win.open(
        core(signedIn(BASE, READY), [
          ...more,
          ['app_state', { ok: signedIn(BASE, READY) }, { ok: status({ base_url: BASE }) }],
          ['check_url', { ok: { base_url: BASE, info: info() } }],
        ]),
      );
      await button('Sign in with Sorvik').waitFor();
      assert.equal(await visible(text('your sign-in has expired')), false);
      assert.equal(await win.storage('orvex.lastServers'), null);
    });
  }
});

describe('session cards', () => {
  const NOW = '2026-01-11T18:00:00Z';
  const sessions = {
    timezone: 'Europe/London',
    sessions: [
      {
        id: 5,
        remote_id: null,
        title: 'Operation Dawn',
        starts_at: '2026-01-11T22:30:00Z',
        ends_at: '2026-01-12T01:00:00Z',
        shown_until: null,
        url: 'https://panel.sorvik.example/sessions/5',
        server_id: 1,
        attended: false,
        missions: [
          { title: 'Dawn', map: 'Altis', briefing: 'Hold the <b>bridge</b>.', slot_count: 40, filename: 'dawn.altis.pbo', installed: true, size: 1, sha256: 'a', cached: true },
          { title: null, map: null, briefing: null, slot_count: null, filename: 'dusk.tanoa.pbo', installed: false, size: null, sha256: null, cached: false },
        ],
      },
      {
        id: 6,
        remote_id: null,
        title: null,
        starts_at: '2026-01-11T17:00:00Z',
        ends_at: null,
        shown_until: null,
        url: null,
        server_id: 2,
        attended: true,
        missions: [],
      },
    ],
  };

  for (const [zone, start, until, other] of [
    ['Europe/London', '10:30pm', 'your time · until 1am', '5pm'],
    ['America/New_York', '5:30pm', 'your time · until 8pm', '12 noon'],
  ]) {
    it(`shows the start in the player's zone, ${zone}, and the other zones on request`, async () => {
      win = new Window(harness.server, { timezoneId: zone });
      await win.open(core(signedIn(BASE, READY), [['sessions', { ok: sessions }], ['open_url', { ok: null }]]), { now: NOW });
      const full = win.page.locator('[data-session="5"]');
      const compact = win.page.locator('[data-session="6"]');
      await full.waitFor();
      assert.equal(await full.locator('.eyebrow').textContent(), "Today's session · \u2068Operation Dawn\u2069");
      assert.equal(await full.locator('.start').textContent(), start);
      assert.equal((await full.locator('.when .muted').textContent()).trim(), until);
      assert.equal(await compact.locator('.eyebrow').textContent(), 'Session on now');
      assert.equal(await compact.locator('.start').textContent(), other);

      await full.getByRole('button', { name: 'Other time zones' }).click();
      const lines = await full.locator('.zones tr').evaluateAll((rows) => rows.map((r) => r.textContent.trim()));
      assert.deepEqual(lines, ['Finland12:30amMon', 'UK10:30pm', 'New York5:30pm', 'Texas4:30pm', 'California2:30pm', 'Until1amUK']);
      await full.getByRole('button', { name: 'Hide time zones' }).click();
      assert.equal(await full.locator('.zones').count(), 0);

      // The full card: missions, badges, briefing as text, the session page and the attendance hint.
      assert.equal(await visible(full.getByText('Dawn', { exact: true })), true);
      assert.equal(await visible(full.getByText('40 slots')), true);
      assert.equal(await full.getByText('Downloaded').getAttribute('title'), "Already downloaded to this PC, so joining won't wait for it");
      assert.equal(await visible(full.getByText('dusk.tanoa.pbo', { exact: true })), true);
      assert.equal(await full.getByText('Not on the server yet').getAttribute('title'), 'dusk.tanoa.pbo');
      assert.equal(await visible(full.getByText('Downloading…')), true);
      await full.getByRole('button', { name: 'Briefing' }).click();
      await full.getByText('Hold the <b>bridge</b>.').waitFor();
      await full.getByRole('button', { name: 'Hide briefing' }).click();
      assert.equal(await full.getByText('Hold the <b>bridge</b>.').count(), 0);
      assert.equal(await full.getByText('from an hour before the start').textContent(),
        'Join \u2068Alpha\u2069 from an hour before the start to be counted as attending.');
      await full.getByRole('button', { name: 'Session page' }).click();
      await countIs('open_url', 1);
      assert.deepEqual(await argsOf('open_url'), [{ url: 'https://panel.sorvik.example/sessions/5' }]);

      // The compact card of another server: attendance, no missions, and a way there.
      assert.equal(await visible(compact.getByText('Attendance recorded')), true);
      assert.equal(await compact.getByText('No missions assigned yet.').count(), 0);
      assert.equal(await compact.locator('button.free-text').textContent(), 'Go to \u2068Bravo\u2069');
      await compact.locator('button.free-text').click();
      await view().getByRole('heading', { name: 'Bravo' }).waitFor();
      await compact.getByText('No missions assigned yet.').waitFor();
      assert.equal(await full.locator('button.free-text').textContent(), 'Go to \u2068Alpha\u2069');
    });
  }
});

describe('community texts on buttons', () => {
  it("wrap inside their card in the smallest window: a long server name in a session's Go to", async () => {
    const name = 'Sorvik Combined Arms Campaign Server Number Two (Altis, Tanoa and Livonia rotation)';
    const session = { id: 7, remote_id: null, title: null, starts_at: '2026-01-11T22:30:00Z', ends_at: null, shown_until: null, url: null, server_id: 2, attended: false, missions: [] };
    await win.open(
      core(signedIn(BASE, READY), [
        ['servers', { ok: serversReply([ALPHA, fullServer(2, name)]) }],
        ['sessions', { ok: { timezone: 'Europe/London', sessions: [session] } }],
      ]),
    );
    await win.page.setViewportSize({ width: 860, height: 560 });
    const go = win.page.locator('[data-session="7"] button.free-text');
    assert.equal(await go.textContent(), `Go to \u2068${name}\u2069`);
    const card = await win.page.locator('[data-session="7"]').evaluate((el) => el.getBoundingClientRect().right);
    assert.ok((await go.evaluate((el) => el.getBoundingClientRect().right)) <= card, 'the button runs out of its card');
    assert.equal(await win.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
  });
});

describe("outside names in the page's sentences", () => {
  it("can't turn the page's words after them around, drawn", async () => {
    // Each paragraph end and segment end followed by a right-to-left override, then closing
    // marks of the name's own: a paragraph end left in would end the name's isolate.
    const ends = ['\u2029', '\u0085', '\u001c', '\u001d', '\u001e', '\n', '\r', '\t', '\u000b', '\u001f'];
    const name = `${ends.map((c) => `a${c}\u202eb`).join('')}\u2069\u202c`;
    const session = { id: 7, remote_id: null, title: null, starts_at: '2026-01-11T22:30:00Z', ends_at: null, shown_until: null, url: null, server_id: 1, attended: false, missions: [] };
    await win.open(
      core(signedIn(BASE, READY), [
        ['servers', { ok: serversReply([{ ...ALPHA, name }, BRAVO]) }],
        ['sessions', { ok: { timezone: 'Europe/London', sessions: [session] } }],
      ]),
    );
    const hint = win.page.locator('[data-session="7"]').getByText('from an hour before the start');
    const words = 'from an hour before the start to be counted as attending.'.split(' ');
    // Each word's letters' boxes, in the text's order.
    const drawn = await hint.evaluate((el, words) => {
      const node = el.firstChild;
      const range = document.createRange();
      let from = node.data.lastIndexOf('\u2069');
      return words.map((word) => {
        const at = node.data.indexOf(word, from);
        from = at + word.length;
        return [...word].map((_, i) => {
          range.setStart(node, at + i);
          range.setEnd(node, at + i + 1);
          const box = range.getBoundingClientRect();
          return { left: box.left, top: box.top, height: box.height };
        });
      });
    }, words);
    const readsOn = (a, b) => b.top > a.top + a.height / 2 || (Math.abs(b.top - a.top) < a.height / 2 && b.left > a.left);
    drawn.forEach((letters, i) => {
      letters.slice(1).forEach((letter, j) => assert.ok(readsOn(letters[j], letter), `"${words[i]}" drawn turned around`));
      if (i > 0) assert.ok(readsOn(drawn[i - 1][0], letters[0]), `"${words[i]}" drawn before "${words[i - 1]}"`);
    });
  });
});

describe('a sync', () => {
  it('goes from checking through downloading, with the rate after half a second, to done and a fresh status', async () => {
    const t0 = Date.parse('2026-03-02T20:00:00Z');
    await win.open(
      core(signedIn(BASE, READY), [
        ['server_status', { ok: ALPHA_OUTDATED }, { ok: ALPHA_OK }],
        ['start_sync', { ok: null }],
        ['pause_sync', { ok: null }],
      ]),
      { now: t0 },
    );
    await strip().getByText('1 mod to download').waitFor();
    assert.equal((await strip().locator('.strip-text .muted').textContent()).trim(), '· 3.0 MB');
    assert.equal(await strip().locator('.strip-text').textContent(), '1 mod to download · 3.0 MB');
    assert.equal(await visible(view().getByText('2 in load order · 3.0 MB to download')), true);
    await button('Sync mods').click();
    await countIs('start_sync', 1);
    assert.deepEqual(await argsOf('start_sync'), [{ serverId: 1, verify: false }]);

    const mods = (phase11, phase12) => [
      { id: 11, phase: phase11, bytes_total: 0, bytes_done: 0, error: null },
      { id: 12, phase: phase12, bytes_total: 106 * MiB, bytes_done: 0, error: null },
    ];
    await win.emit('sync-progress', syncProgress(1, { phase: 'checking', mods: mods('done', 'checking'), current_file: 'ace_main.pbo', current_files: ['ace_main.pbo'] }));
    await strip().getByText('Checking files').waitFor();
    assert.equal(await strip().locator('.sync-detail').textContent(), '1 of 2 mods checked');
    assert.equal(await strip().locator('.file-line').textContent(), 'Hashing \u2068ace_main.pbo\u2069');
    assert.equal(await button('Sync mods').isDisabled(), true);
    assert.equal(await button('Play').isDisabled(), true);

    const downloading = (done, fields = {}) =>
      syncProgress(1, { phase: 'downloading', bytes_total: 106 * MiB, bytes_done: done, mods: mods('done', 'downloading'), ...fields });
    await win.emit('sync-progress', downloading(0, { current_file: 'a.pbo', current_files: ['a.pbo', 'b.pbo', 'c.pbo'], streams: 3 }));
    await strip().getByText('Downloading').waitFor();
    assert.equal(await strip().locator('.sync-detail').textContent(), '0 B of 106.0 MB · 3 streams');
    // The page's own bar, not the toolkit's light one.
    assert.deepEqual(
      await strip().locator('progress').evaluate((el) => [getComputedStyle(el).appearance, getComputedStyle(el).backgroundColor]),
      ['none', 'rgb(28, 28, 33)'],
    );
    assert.equal(await strip().locator('.file-line').textContent(), '\u2068a.pbo\u2069 and 2 more');
    assert.equal(await strip().locator('.file-line').getAttribute('title'), 'a.pbo\nb.pbo\nc.pbo');
    await win.page.clock.setFixedTime(t0 + 400);
    await win.emit('sync-progress', downloading(2 * MiB));
    await detailIs('2.0 MB of 106.0 MB');
    await win.page.clock.setFixedTime(t0 + 600);
    await win.emit('sync-progress', downloading(6 * MiB));
    await detailIs('6.0 MB of 106.0 MB · 10.0 MB/s · 10 s left');
    assert.equal(await view().locator('[data-mod="12"] .small-progress').textContent(), '0 B / 106.0 MB');

    await button('Pause').click();
    await countIs('pause_sync', 1);
    assert.deepEqual(await argsOf('pause_sync'), [{ paused: true }]);
    await win.page.clock.setFixedTime(t0 + 1000);
    await win.emit('sync-progress', downloading(6 * MiB, { paused: true }));
    await strip().getByText('Paused').waitFor();
    assert.equal(await strip().locator('.sync-detail').textContent(), '6.0 MB of 106.0 MB');
    await button('Resume').click();
    await countIs('pause_sync', 2);
    assert.deepEqual((await argsOf('pause_sync'))[1], { paused: false });
    // Resuming starts a new window: no rate until half a second has passed again.
    await win.page.clock.setFixedTime(t0 + 1200);
    await win.emit('sync-progress', downloading(8 * MiB));
    await detailIs('8.0 MB of 106.0 MB');

    await win.emit('sync-finished', downloading(106 * MiB, { phase: 'done', mods: mods('done', 'done') }));
    await countIs('server_status', 2);
    await strip().getByText('Ready to play').waitFor();
    assert.equal((await strip().locator('.strip-text .muted').textContent()).trim(), '· 2 mods up to date');
    assert.equal(await strip().locator('.strip-text').textContent(), 'Ready to play · 2 mods up to date');
    assert.equal(await strip().getAttribute('class').then((c) => c.includes('good')), true);
    assert.equal(await win.callCount('play'), 0);
  });

  it('shows the sync error and "Sync finished with errors" after a failed sync', async () => {
    await win.open(core(signedIn(BASE, READY), [['server_status', { ok: ALPHA_OUTDATED }]]));
    await strip().getByText('1 mod to download').waitFor();
    await win.emit('sync-progress', syncProgress(1, { phase: 'downloading', bytes_total: 10, mods: [{ id: 12, phase: 'downloading', bytes_total: 10, bytes_done: 0, error: null }] }));
    await win.emit('sync-error', { kind: 'error', message: 'the community refused ace_main.pbo' });
    await win.emit(
      'sync-finished',
      syncProgress(1, { phase: 'failed', error: 'ace_main.pbo: checksum mismatch', mods: [{ id: 12, phase: 'failed', bytes_total: 10, bytes_done: 0, error: 'checksum mismatch' }] }),
    );
    await strip().getByText('Sync finished with errors').waitFor();
    await view().getByText('the community refused ace_main.pbo', { exact: true }).waitFor();
    await view().getByText('ace_main.pbo: checksum mismatch', { exact: true }).waitFor();
    assert.equal(await view().locator('[data-mod="12"] .badge').textContent(), 'Failed');
    assert.equal(await visible(view().locator('[data-mod="12"]').getByText('checksum mismatch', { exact: true })), true);
  });

  it("disables Sync mods while another server's mods sync, and keeps Play", async () => {
    await win.open(core());
    await strip().getByText('Ready to play').waitFor();
    await win.emit('sync-progress', syncProgress(2, { phase: 'downloading', bytes_total: 10 }));
    await text("Another server's mods are syncing; wait for it to finish.").waitFor();
    assert.equal(await button('Sync mods').isDisabled(), true);
    assert.equal(await button('Play').isEnabled(), true);
    assert.equal(await column().locator('.server-button').nth(1).locator('.spinner').count(), 1);
  });
});

describe('the mods folder', () => {
  it('names where each mod was found, and filters and searches the list', async () => {
    const mods = [
      mod(1, 'CBA_A3'),
      mod(2, 'ACE'),
      mod(3, 'TFAR'),
      mod(4, 'JSRS', { downloadable: false, workshop_url: 'https://steamcommunity.com/sharedfiles/filedetails/?id=1' }),
      mod(5, 'Blastcore', { downloadable: false }),
      mod(6, 'Enhanced Movement', { downloadable: false }),
      mod(7, 'RHS'),
      mod(8, 'CUP'),
      mod(9, 'Zeus Enhanced'),
    ];
    await win.open(
      core(signedIn(BASE, { ...READY, mods_dir: '/home/p/mods/' }), [
        ['servers', { ok: serversReply([fullServer(1, 'Alpha', { mods })]) }],
        [
          'server_status',
          {
            ok: serverStatus(1, [
              modStatus(1, 'ok', { path: '/HOME/p/mods/@cba_a3' }),
              modStatus(2, 'ok', { path: '/home/p/linked/@ace' }),
              modStatus(3, 'ok', { path: '/home/p/.steam/steamapps/workshop/content/107410/1' }),
              modStatus(4, 'workshop'),
              modStatus(5, 'workshop'),
              modStatus(6, 'ok', { path: '/home/p/mods2/@em' }),
              modStatus(7, 'missing', { bytes: 1048576 }),
              modStatus(8, 'update', { bytes: 1023 }),
              modStatus(9, 'error', { error: 'folder is a file' }),
            ]),
          },
        ],
        ['open_url', { ok: null }],
      ]),
    );
    await strip().getByText('3 mods to download').waitFor();
    const badges = await view().locator('.mod .mod-state').evaluateAll((els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(badges, ['Up to date', 'Linked folder', 'Workshop', 'Not installed', 'Not installed', 'Installed', 'Download 1.0 MB', 'Update 1023 B', 'Error']);
    assert.equal(await view().locator('[data-mod="2"] .badge').getAttribute('title'), '/home/p/linked/@ace');
    await view().locator('[data-mod="4"]').getByRole('button', { name: 'Subscribe on the Workshop' }).click();
    await countIs('open_url', 1);
    assert.equal(await visible(view().locator('[data-mod="5"]').getByText(/Ask an admin how to get it\./)), true);

    await button('Needs attention · 5').click();
    const shown = () => view().locator('.mod:not([hidden])').evaluateAll((els) => els.map((e) => e.dataset.mod));
    assert.deepEqual(await shown(), ['4', '5', '7', '8', '9']);
    await view().getByPlaceholder('Search mods').fill('  CU ');
    assert.deepEqual(await shown(), ['8']);
    await view().getByPlaceholder('Search mods').fill('@cba');
    await text('No mods match.').waitFor();
    await button('All').click();
    assert.deepEqual(await shown(), ['1']);
    assert.equal(await view().getByPlaceholder('Search mods').getAttribute('spellcheck'), 'false');
  });

  it('without a mods folder: every downloadable mod needs one, Sync is off and settings are offered', async () => {
    await win.open(core(signedIn(BASE, { arma_exe: READY.arma_exe }), [['server_status', { ok: serverStatus(1, [modStatus(11, 'unknown'), modStatus(12, 'unknown')]) }]]));
    await strip().getByText('Choose a mods folder to check your mods').waitFor();
    assert.deepEqual(
      await view().locator('.mod .badge').evaluateAll((els) => els.map((e) => e.textContent)),
      ['Needs a mods folder', 'Needs a mods folder'],
    );
    assert.equal(await button('Sync mods').isDisabled(), true);
    await text('Choose a folder for mods before syncing.').waitFor();
    await button('Open settings').click();
    assert.equal(await win.page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
  });
});

describe('playing', () => {
  it('missing mods warn first, and "Play anyway" plays with force', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['play', { ok: launchResult({ missing: ['@ace', '@cba_a3'] }) }, { ok: launchResult({ teamspeak: 'ts3server://ts.sorvik.example' }) }],
      ]),
    );
    await strip().getByText('Ready to play').waitFor();
    await button('Play').click();
    await text("These mods aren't installed, so Arma may not be able to join:").waitFor();
    assert.deepEqual(await view().locator('.missing li').allTextContents(), ['@ace', '@cba_a3']);
    assert.equal(await visible(text('Arma 3 is starting and will join \u2068Alpha\u2069.')), false);
    await button('Play anyway').click();
    await view().getByText(/Arma 3 is starting and will join \u2068Alpha\u2069\./).waitFor();
    assert.deepEqual(await argsOf('play'), [{ serverId: 1, force: false }, { serverId: 1, force: true }]);
    assert.equal(await visible(view().getByText(/TeamSpeak is joining too\./)), true);
    await button('Details').click();
    await text('TeamSpeak: \u2068ts3server://ts.sorvik.example\u2069').waitFor();
    assert.equal(await visible(text('arma3_x64.exe -connect=203.0.113.10 -port=2302')), true);
    await button('Dismiss').click();
    assert.equal(await visible(view().getByText(/Arma 3 is starting/)), false);
  });

  it('plays without connecting from the menu, which closes on Escape and outside presses', async () => {
    await win.open(core(signedIn(BASE, { ...READY, eden_bridge: true }), [['launch_offline', { ok: launchResult() }]]));
    await strip().getByText('Ready to play').waitFor();
    await button('More ways to play').click();
    await text('The same mods and DLC, for the editor or single player, with the AI mission tools in Eden').waitFor();
    await win.page.keyboard.press('Escape');
    assert.equal(await win.page.getByRole('menu').count(), 0);
    await button('More ways to sync').click();
    await text('Re-check every file and repair anything that changed. Slower.').waitFor();
    await button('More ways to play').click();
    assert.equal(await win.page.getByRole('menu').count(), 1);
    assert.equal(await visible(text('Verify all files')), false);
    await view().getByRole('heading', { name: 'Alpha' }).click();
    assert.equal(await win.page.getByRole('menu').count(), 0);
    await button('More ways to play').click();
    await win.page.getByRole('menuitem', { name: /Play without connecting/ }).click();
    await text("Arma 3 is starting with \u2068Alpha\u2069's mods, without joining.").waitFor();
    assert.deepEqual(await argsOf('launch_offline'), [{ serverId: 1, force: false }]);
  });

  it('offers TeamSpeak 3 for a radio that needs it, and shows the install', async () => {
    const acre = { radio: 'acre2', teamspeak: null, mod_path: null, plugin: null, error: null };
    await win.open(
      core(signedIn(BASE, READY), [
        ['radio_status', { ok: acre }, { ok: acre }, { ok: { ...acre, teamspeak: 'C:\\TeamSpeak 3 Client\\ts3client_win64.exe' } }],
        ['install_teamspeak', { ok: null, gate: 'install' }],
      ]),
    );
    await text("This server uses ACRE2 for radio, which needs TeamSpeak 3. It isn't installed.").waitFor();
    assert.equal(await visible(view().locator('.facts').getByText('ACRE2 · TeamSpeak')), true);
    await button('Check again').click();
    await countIs('radio_status', 2);
    await button('Install TeamSpeak 3').click();
    await view().getByText(/download the official Windows TeamSpeak 3 client \(about 110 MB\)/).waitFor();
    await button('Cancel').click();
    await button('Install TeamSpeak 3').click();
    await button('Download and install').click();
    await countIs('install_teamspeak', 1);
    await text('Downloading TeamSpeak 3').waitFor();
    await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('teamspeak-progress')), 'the progress listener');
    await win.emit('teamspeak-progress', { done: MiB, total: 2 * MiB });
    await text('Downloading TeamSpeak 3 · 1.0 MB of 2.0 MB').waitFor();
    assert.equal(await view().locator('.notice progress').getAttribute('value'), '0.5');
    await win.emit('teamspeak-progress', { done: 2 * MiB, total: 2 * MiB });
    await text("Installing TeamSpeak 3 into Arma's Proton prefix…").waitFor();
    await win.open_gate('install');
    await text('Sync mods to set up the ACRE2 TeamSpeak plugin.').waitFor();
    assert.equal(await visible(view().getByText(/It isn't installed/)), false);
    assert.equal(await win.page.evaluate(() => window.__fakeCore.listening('teamspeak-progress')), false);
  });
});

describe('auto-join', () => {
  const link = { session: null, server: 1, community: null };

  async function joinOutdated(finish) {
    await win.open(
      core(signedIn(BASE, READY), [
        ['take_join_link', { ok: link }],
        ['resolve_join_link', { ok: { server_id: 1, session_title: 'Operation Dawn' } }],
        ['server_status', { ok: ALPHA_OUTDATED }],
        ['start_sync', { ok: null }],
        ['play', { ok: launchResult() }],
      ]),
    );
    assert.equal(await joinNotice(), 'Joining \u2068Operation Dawn\u2069 from the website…');
    await countIs('start_sync', 1);
    assert.deepEqual(await argsOf('start_sync'), [{ serverId: 1, verify: false }]);
    await win.emit('sync-progress', syncProgress(1, { phase: 'downloading', bytes_total: 3 * MiB }));
    await strip().getByText('Downloading').waitFor();
    assert.equal(await win.callCount('play'), 0);
    await win.emit('sync-finished', syncProgress(1, { phase: finish, bytes_total: 3 * MiB }));
    await countIs('server_status', 2);
  }

  it('syncs out-of-date mods first and plays when the sync is done', async () => {
    await joinOutdated('done');
    await countIs('play', 1);
    assert.deepEqual(await argsOf('play'), [{ serverId: 1, force: false }]);
    await text('Arma 3 is starting and will join \u2068Alpha\u2069.').waitFor();
  });

  for (const finish of ['failed', 'cancelled']) {
    it(`starts nothing after a ${finish} sync`, async () => {
      await joinOutdated(finish);
      await strip().locator('.recheck:not([disabled])').waitFor();
      assert.equal(await win.callCount('play'), 0);
    });
  }

  it("waits for another server's sync to end before joining", async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['resolve_join_link', { ok: { server_id: 2, session_title: null } }],
        ['server_status', { ok: ALPHA_OK }, { ok: BRAVO_OK }],
        ['play', { ok: launchResult() }],
      ]),
    );
    await strip().getByText('Ready to play').waitFor();
    await win.emit('sync-progress', syncProgress(1, { phase: 'downloading', bytes_total: 10 }));
    await win.emit('join-link', { session: null, server: 2, community: null });
    assert.equal(await joinNotice(), 'Joining \u2068Bravo\u2069 from the website…');
    await text("Another server's mods are syncing; joining when it finishes.").waitFor();
    assert.equal(await win.callCount('play'), 0);
    await win.emit('sync-finished', syncProgress(1, { phase: 'done', bytes_total: 10 }));
    await countIs('play', 1);
    assert.deepEqual(await argsOf('play'), [{ serverId: 2, force: false }]);
  });

  it('asks for the Arma 3 program instead of playing without one', async () => {
    await win.open(
      core(signedIn(BASE, { mods_dir: READY.mods_dir }), [
        ['take_join_link', { ok: link }],
        ['resolve_join_link', { ok: { server_id: 1, session_title: null } }],
      ]),
    );
    await text('Set where Arma 3 is installed in Settings, then press Play.').waitFor();
    assert.equal(await win.callCount('play'), 0);
    assert.equal(await win.callCount('start_sync'), 0);
  });

  it('follows a join link that came during the setup wizard once it is finished', async () => {
    const before = signedIn(BASE, { ...READY, setup_version: 0 });
    await win.open(
      core(before, [
        ['finish_setup', { ok: signedIn(BASE, READY) }],
        ['app_state', { ok: before }, { ok: before }, { ok: signedIn(BASE, READY) }],
        ['resolve_join_link', { ok: { server_id: 2, session_title: null } }],
        ['server_status', { ok: BRAVO_OK }],
        ['play', { ok: launchResult() }],
      ]),
    );
    await button('Skip setup').waitFor();
    await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('join-link')), 'the join-link listener');
    await win.emit('join-link', { session: null, server: 2, community: null });
    await countIs('take_join_link', 2);
    assert.equal(await win.callCount('resolve_join_link'), 0);
    await button('Skip setup').click();
    assert.equal(await joinNotice(), 'Joining \u2068Bravo\u2069 from the website…');
    await countIs('play', 1);
    assert.deepEqual(await argsOf('play'), [{ serverId: 2, force: false }]);
    assert.deepEqual(await argsOf('resolve_join_link'), [{ link: { session: null, server: 2, community: null } }]);
  });

  it('shows why a join link could not be followed until dismissed', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['take_join_link', { ok: link }],
        ['resolve_join_link', { error: { kind: 'error', message: 'this session is over' } }],
      ]),
    );
    await text("Couldn't follow the website's join link: \u2068this session is over\u2069").waitFor();
    await win.page.locator('.banner.join').getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await visible(text("Couldn't follow the website's join link: \u2068this session is over\u2069")), false);
  });
});

describe('the update banner', () => {
  const release = { version: '1.4.0', auto: true, url: 'https://orvex.sorvik.example/download' };
  const banner = () => win.page.locator('.banner.update');

  it('installs with progress, waits for a sync, shows failures, and comes back only for a new request', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['check_update', { ok: release }],
        ['install_update', { error: { kind: 'error', message: 'disk full' }, gate: 'install' }],
        ['open_url', { ok: null }],
      ]),
    );
    await banner().waitFor();
    assert.equal(await banner().locator('.text').textContent(), 'Update available: Orvex Launcher \u20681.4.0\u2069 (you have 1.0.0).');
    await win.emit('sync-progress', syncProgress(1, { phase: 'checking' }));
    await win.until(async () => banner().getByRole('button', { name: 'Update and restart' }).isDisabled(), 'disabled during the sync');
    assert.equal(await banner().getByRole('button', { name: 'Update and restart' }).getAttribute('title'), 'Wait for the mod sync to finish');
    await win.emit('sync-finished', syncProgress(1, { phase: 'done' }));
    await win.until(async () => banner().getByRole('button', { name: 'Update and restart' }).isEnabled(), 'enabled after the sync');

    await banner().getByRole('button', { name: 'Download page' }).click();
    await countIs('open_url', 1);
    assert.deepEqual(await argsOf('open_url'), [{ url: release.url }]);

    await banner().getByRole('button', { name: 'Update and restart' }).click();
    await banner().getByText('Downloading… 0%').waitFor();
    assert.equal(await banner().getByRole('button', { name: 'Dismiss' }).count(), 0);
    await win.emit('update-progress', { done: 50, total: 100 });
    await banner().getByText('Downloading… 50%').waitFor();
    await win.emit('update-progress', { done: 100, total: 100 });
    await banner().getByText('Installing…').waitFor();
    await win.open_gate('install');
    await banner().getByText("Couldn't update: \u2068disk full\u2069").waitFor();
    assert.equal(await banner().getByRole('button', { name: 'Update and restart' }).isEnabled(), true);

    await banner().getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await banner().count(), 0);
    const request = { version: '1.4.0', requested_at: '2026-12-01T10:00:00Z' };
    await win.script('servers', { ok: serversReply([ALPHA, BRAVO], { update_request: request }) });
    await button('Refresh').click();
    await banner().waitFor();
    assert.equal(await banner().locator('.text').textContent(), 'Please update: \u2068Sorvik\u2069 asked players to move to Orvex Launcher \u20681.4.0\u2069 (you have 1.0.0).');
    assert.equal(await win.callCount('check_update'), 2);
    await banner().getByRole('button', { name: 'Dismiss' }).click();
    await button('Refresh').click();
    await countIs('servers', 3);
    await column().locator('.refresh:not([disabled])').waitFor();
    assert.equal(await banner().count(), 0);
    assert.equal(await win.callCount('check_update'), 2);
  });

  it('offers only the download page for a release that cannot install itself', async () => {
    await win.open(core(signedIn(BASE, READY), [['check_update', { ok: { ...release, auto: false } }]]));
    await banner().waitFor();
    assert.equal(await banner().getByRole('button', { name: 'Download', exact: true }).count(), 1);
    assert.equal(await banner().getByRole('button', { name: 'Update and restart' }).count(), 0);
  });
});

describe('the radio transcripts banner', () => {
  const unanswered = transcripts({ available: true, orvex_enabled: true, verified: true, notice_seen: false });
  const section = () => win.page.locator('[data-radio-mode="banner"]');

  it('stands on every tab but Settings until answered', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['radio_transcripts', { ok: unanswered }],
        ['set_radio_transcripts', { ok: { ...unanswered, consent: true, notice_seen: true } }],
      ]),
    );
    await section().getByRole('heading', { name: 'Radio transcripts' }).waitFor();
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    assert.equal(await section().count(), 0);
    await win.page.getByRole('tab', { name: 'Tracker' }).click();
    await section().waitFor();
    await section().getByRole('button', { name: 'Keep it on' }).click();
    await win.until(async () => (await section().count()) === 0, 'the banner gone');
    assert.deepEqual(await argsOf('set_radio_transcripts'), [{ enabled: true }]);
  });

  it('is not shown once the notice was seen, nor while the community has it off', async () => {
    await win.open(core(signedIn(BASE, READY), [['radio_transcripts', { ok: { ...unanswered, notice_seen: true } }]]));
    await strip().getByText('Ready to play').waitFor();
    await countIs('radio_transcripts', 1);
    assert.equal(await section().count(), 0);
    await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('radio-transcripts')), 'the listener');
    await win.emit('radio-transcripts', { ...unanswered, orvex_enabled: false });
    await win.emit('radio-transcripts', unanswered);
    await section().waitFor();
    await win.emit('radio-transcripts', { ...unanswered, orvex_enabled: false });
    await win.until(async () => (await section().count()) === 0, 'the banner gone');
  });

  it('keeps what an event said over an older reply that arrives after it', async () => {
    const off = { ...unanswered, orvex_enabled: null };
    await win.open(core(signedIn(BASE, READY), [['radio_transcripts', { ok: off, gate: 'reply' }]]));
    await win.until(() => win.page.evaluate(() => window.__fakeCore.listening('radio-transcripts')), 'the listener');
    await win.emit('radio-transcripts', unanswered);
    await section().waitFor();
    await countIs('radio_transcripts', 1);
    await win.open_gate('reply');
    // The reply settles in microtasks after the gate opens; a timer runs after them all.
    await win.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await section().count(), 1);
  });

  it('shows the failure of a choice and keeps the banner', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['radio_transcripts', { ok: unanswered }],
        ['set_radio_transcripts', { error: { kind: 'error', message: "couldn't reach https://panel.sorvik.example" } }],
      ]),
    );
    await section().getByRole('button', { name: 'Turn it off' }).click();
    await text("couldn't reach https://panel.sorvik.example").waitFor();
    assert.deepEqual(await argsOf('set_radio_transcripts'), [{ enabled: false }]);
    assert.equal(await section().count(), 1);
  });
});

describe('the first status', () => {
  it('says why it could not be loaded, reports it, and tries again', async () => {
    await win.open(core(signedIn(BASE, READY), [['app_state', { fail: 'invalid utf-8 in a path' }, { ok: status() }]]));
    await text("Couldn't load the launcher's state: \u2068invalid utf-8 in a path\u2069").waitFor();
    await countIs('log_ui_error', 1);
    assert.deepEqual(await argsOf('log_ui_error'), [{ message: "couldn't load the launcher's state: invalid utf-8 in a path" }]);
    await button('Try again').click();
    await text('Choose your community').waitFor();
  });
});

describe('the getting-started card', () => {
  const checklist = {
    recruit: true,
    graduated: false,
    start_here_url: 'https://panel.sorvik.example/start',
    sessions: { attended: 1, needed: 3 },
    items: [
      { key: 'arma', label: 'Install Arma 3', done: true, url: 'https://panel.sorvik.example/arma' },
      { key: 'walkthrough', label: 'Play the <b>walkthrough</b>', done: false, url: null },
      { key: 'sessions', label: 'Attend three sessions', done: false, url: 'https://panel.sorvik.example/sessions' },
    ],
  };
  const card = () => win.page.locator('.checklist');

  it('lists the steps, plays the walkthrough on the training server, and reports a finished sync', async () => {
    await win.open(
      core(signedIn(BASE, READY), [
        ['getting_started', { ok: { checklist, training_server_id: 2 } }],
        ['server_status', { ok: ALPHA_OK }, { ok: BRAVO_OK }],
        ['play', { ok: launchResult() }],
        ['open_url', { ok: null }],
      ]),
    );
    await card().waitFor();
    assert.equal(await card().locator('.eyebrow').textContent(), 'Getting started · 1 of 3 done');
    assert.deepEqual(await card().locator('.items li').allTextContents().then((t) => t.map((x) => x.replace(/\s+/g, ' ').trim())), [
      '✓ Install Arma 3',
      '○ Play the <b>walkthrough</b>',
      '○ Attend three sessions 1 of 3 How',
    ]);
    await card().getByRole('button', { name: 'How' }).click();
    await card().getByRole('button', { name: 'Start here' }).click();
    await countIs('open_url', 2);
    assert.deepEqual(await argsOf('open_url'), [{ url: 'https://panel.sorvik.example/sessions' }, { url: 'https://panel.sorvik.example/start' }]);
    await card().getByRole('button', { name: 'Hide' }).click();
    assert.equal(await card().locator('.items').count(), 0);
    await card().getByRole('button', { name: 'Show' }).click();
    await text('The walkthrough takes about 20 minutes, on your own, whenever suits you.').waitFor();
    await button('Play the walkthrough').click();
    await view().getByRole('heading', { name: 'Bravo' }).waitFor();
    await countIs('play', 1);
    assert.deepEqual(await argsOf('play'), [{ serverId: 2, force: false }]);
    assert.deepEqual(await argsOf('getting_started'), [{ serverId: null, report: false }]);

    await win.emit('sync-finished', syncProgress(2, { phase: 'done' }));
    await countIs('getting_started', 2);
    assert.deepEqual((await argsOf('getting_started'))[1], { serverId: 2, report: true });
  });

  it('is hidden once the checklist says graduated', async () => {
    await win.open(core(signedIn(BASE, READY), [['getting_started', { ok: { checklist: { ...checklist, graduated: true }, training_server_id: 2 } }]]));
    await strip().getByText('Ready to play').waitFor();
    await countIs('getting_started', 1);
    assert.equal(await card().count(), 0);
  });
});

describe('the hero card', () => {
  it('shows the facts, the Creator DLC and the radio plug-in notes', async () => {
    const server = fullServer(1, 'Alpha', {
      hostname: 'Sorvik | Alpha | ACRE',
      port: 2402,
      mission: 'Dawn (Altis)',
      max_players: 64,
      has_password: true,
      password_shared: true,
      battleye: true,
      creator_dlcs: [
        { folder: 'vn', name: 'S.O.G. Prairie Fire', app_id: 1227700 },
        { folder: 'ws', name: 'Western Sahara', app_id: null },
        { folder: 'gm', name: 'Global Mobilization', app_id: 1042220 },
      ],
      mods: [mod(11, 'ACRE2', { size: 5 * MiB })],
    });
    const locked = { radio: 'acre2', teamspeak: '/ts/ts3client_win64.exe', mod_path: '/home/p/mods/@acre2', plugin: 'locked', error: 'plugin in use' };
    await win.open(
      core(signedIn(BASE, { ...READY, arma_profile: 'Kestrel' }), [
        ['servers', { ok: serversReply([server]) }],
        [
          'server_status',
          {
            ok: serverStatus(
              1,
              [modStatus(11, 'ok', { path: '/home/p/mods/@acre2' })],
              [
                { folder: 'vn', name: 'S.O.G. Prairie Fire', app_id: 1227700, installed: false },
                { folder: 'ws', name: 'Western Sahara', app_id: null, installed: true },
                { folder: 'gm', name: 'Global Mobilization', app_id: 1042220, installed: null },
              ],
            ),
          },
        ],
        ['radio_status', { ok: locked }, { ok: { ...locked, plugin: 'installed', error: null } }],
        ['open_url', { ok: null }],
      ]),
    );
    await strip().getByText("Mods are up to date, but you're missing 1 DLC").waitFor();
    assert.equal(await view().locator('.hostname').textContent(), 'Sorvik | Alpha | ACRE');
    const facts = await view().locator('.facts > div').evaluateAll((els) =>
      els.map((e) => `${e.querySelector('dt').textContent}=${e.querySelector('dd').textContent.replace(/\s+/g, ' ').trim()}`),
    );
    assert.deepEqual(facts, [
      'Address=\u2068203.0.113.10\u2069:2402',
      'Mission=Dawn (Altis)',
      'Slots=64',
      'Password=Filled in for you',
      'Radio=ACRE2 · TeamSpeak',
      'Playing as=Kestrel',
      'Anti-cheat=BattlEye',
    ]);
    const dlcs = await view().locator('.dlc').evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(dlcs, ['S.O.G. Prairie Fire vn Missing Store', 'Western Sahara ws Installed', 'Global Mobilization gm Unknown']);
    // A DLC's state stands in the column the mod rows use for theirs.
    const stateColumn = (row) =>
      view().locator(row).first().evaluate((el) => {
        const state = el.querySelector('.mod-state').getBoundingClientRect();
        return { right: Math.round(state.right), clear: state.left > el.querySelector('.folder').getBoundingClientRect().right + 40 };
      });
    assert.deepEqual(await stateColumn('.dlc'), { ...(await stateColumn('.row.mod')), clear: true });
    assert.equal(await view().locator('.dlc').first().locator('.mod-state').getByRole('button', { name: 'Store' }).count(), 1);
    await view().getByRole('button', { name: 'Store' }).click();
    await countIs('open_url', 1);
    assert.match((await argsOf('open_url'))[0].url, /^https:\/\/store\.steampowered\.com\/app\/1227700$/);

    await text('TeamSpeak is running with an older ACRE2 plugin. Close TeamSpeak so the launcher can update it.').waitFor();
    assert.equal(await visible(text('plugin in use')), false);
    await button('Retry').click();
    await text('Installed the ACRE2 TeamSpeak plugin. If TeamSpeak asks, enable it under Tools → Options → Addons.').waitFor();
  });

  it('copies the address and shows it was copied', async () => {
    await win.open(core());
    await strip().getByText('Ready to play').waitFor();
    await win.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.url.replace(/\/$/, '') });
    await button('Copy address').click();
    await button('Copied').waitFor();
    assert.equal(await win.page.evaluate(() => navigator.clipboard.readText()), '203.0.113.10:2302');
    await button('Copy address').waitFor();
  });
});

describe('scrolling', () => {
  const LONG = fullServer(1, 'Alpha', { mods: Array.from({ length: 40 }, (_, i) => mod(100 + i, `Mod${i}`)) });
  const scrollTo = (y) => win.page.evaluate((to) => window.scrollTo(0, to), y);
  const scrolled = () => win.page.evaluate(() => window.scrollY);
  const inView = (locator) =>
    locator.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.height > 0;
    });

  it('keeps the header and the server column in view down a long server view', async () => {
    await win.open(core(signedIn(BASE, READY), [['servers', { ok: serversReply([LONG, BRAVO]) }], ['server_status', { ok: serverStatus(1) }, { ok: BRAVO_OK }]]));
    await view().locator('[data-mod="139"]').waitFor();
    await scrollTo(100_000);
    await win.until(async () => (await scrolled()) > 500, 'the page scrolled down');
    assert.equal(await win.page.locator('header').evaluate((el) => el.getBoundingClientRect().top), 0);
    assert.equal(await inView(win.page.getByRole('tab', { name: 'Settings' })), true);
    assert.equal(await inView(column().getByRole('button', { name: /Bravo/ })), true);
    assert.equal(await inView(button('Refresh')), true);
  });

  it("starts a newly picked server's view at its top, below the header", async () => {
    const LONG_BRAVO = fullServer(2, 'Bravo', { mods: Array.from({ length: 40 }, (_, i) => mod(200 + i, `Other${i}`)) });
    await win.open(core(signedIn(BASE, READY), [['servers', { ok: serversReply([LONG, LONG_BRAVO]) }], ['server_status', { ok: serverStatus(1) }, { ok: serverStatus(2) }]]));
    await view().locator('[data-mod="139"]').waitFor();
    await scrollTo(100_000);
    await win.until(async () => (await scrolled()) > 500, 'the page scrolled down');
    await column().getByRole('button', { name: /Bravo/ }).click();
    await view().locator('[data-mod="239"]').waitFor();
    const heroTop = () =>
      view().locator('.hero').evaluate((el) => el.getBoundingClientRect().top - document.querySelector('header').getBoundingClientRect().bottom);
    await win.until(async () => (await heroTop()) >= 0, "Bravo's hero below the header");
    assert.ok((await heroTop()) < 100, `Bravo's hero ${await heroTop()} px below the header`);
  });

  it('opens each tab at its top', async () => {
    await win.open(core(signedIn(BASE, { arma_exe: READY.arma_exe }), [['servers', { ok: serversReply([LONG]) }], ['server_status', { ok: serverStatus(1) }]]));
    await view().locator('[data-mod="139"]').waitFor();
    await scrollTo(400);
    await win.until(async () => (await scrolled()) === 400, 'the page scrolled down');
    await button('Open settings').dispatchEvent('click');
    await text('Orvex Launcher v1.0.0').waitFor();
    await win.until(async () => (await scrolled()) === 0, 'Settings at its top');
    await scrollTo(600);
    await win.until(async () => (await scrolled()) === 600, 'Settings scrolled down');
    await win.page.getByRole('tab', { name: 'Servers' }).click();
    await view().locator('[data-mod="139"]').waitFor();
    await win.until(async () => (await scrolled()) === 0, 'Servers at its top');
  });
});
