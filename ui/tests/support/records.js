// Sample records as the core writes them, for tests.

export function defaultSettings() {
  return {
    base_url: null,
    community: null,
    mods_dir: null,
    arma_exe: null,
    player: null,
    arma_profile: null,
    open_teamspeak: true,
    teamspeak_exe: null,
    linked_mod_dirs: [],
    remove_unknown_files: false,
    download_streams: null,
    learned_streams: {},
    setup_version: 0,
    proton_dir: null,
    eden_bridge: false,
    eden_reviews: true,
    prefetch_missions: true,
    launch: {
      skip_logos: true,
      window: false,
      empty_world: false,
      show_script_errors: false,
      no_pause: false,
      unit: null,
      par_file: null,
      check_signatures: false,
      cpu_count: null,
      ex_threads: null,
      enable_ht: false,
      malloc: null,
      huge_pages: false,
      max_mem: null,
      max_vram: null,
      file_patching: false,
      no_logs: false,
      profiles_dir: null,
      extra: '',
    },
    radio_notice_seen: false,
    radio_plugin_key: '',
  };
}

export const DEFAULT_URL = 'https://orvex.sorvik.example';

// A made-up radio plug-in key: the settings' one secret, which the page must never show or log.
export const RADIO_KEY = '5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e7';

export function status(settings = {}, fields = {}) {
  return {
    settings: { ...defaultSettings(), radio_plugin_key: RADIO_KEY, ...settings },
    signed_in: false,
    syncing: false,
    version: '1.0.0',
    default_url: DEFAULT_URL,
    setup_current: 2,
    platform: 'linux',
    eden_available: false,
    eden_connected: false,
    ...fields,
  };
}

export const PLAYER = { id: 42, name: 'Kestrel', avatar: null };

// Signed in to `base` with the setup done.
export function signedIn(base = 'https://panel.sorvik.example', settings = {}) {
  return status(
    { base_url: base, community: 'Sorvik', player: PLAYER, setup_version: 2, ...settings },
    { signed_in: true },
  );
}

export function info(fields = {}) {
  return { name: 'Sorvik', enabled: true, api_version: 1, orvex_version: '', launcher: null, sso_label: 'Sign in with Sorvik', ...fields };
}

export function server(id, name, fields = {}) {
  return { id, name, state: 'running', mission: null, ...fields };
}

export function serversReply(servers, fields = {}) {
  return { community: 'Sorvik', servers, help_url: null, update_request: null, ...fields };
}

export function fullServer(id, name, fields = {}) {
  return {
    id,
    name,
    hostname: '',
    host: '203.0.113.10',
    port: 2302,
    password: null,
    has_password: false,
    state: 'running',
    mission: '',
    max_players: null,
    battleye: false,
    creator_dlcs: [],
    mods: [],
    teamspeak: null,
    password_shared: false,
    ...fields,
  };
}

export function mod(id, name, fields = {}) {
  return { id, name, folder: `@${name.toLowerCase()}`, size: 0, downloadable: true, workshop_url: null, ...fields };
}

export function serverStatus(serverId, mods = [], dlcs = []) {
  return { server_id: serverId, mods, dlcs };
}

export function modStatus(id, status, fields = {}) {
  return { id, status, files: 1, bytes: 0, path: null, error: null, ...fields };
}

export const NO_RADIO = { radio: null, teamspeak: null, mod_path: null, plugin: null, error: null };

export function transcripts(fields = {}) {
  return {
    available: false,
    orvex_enabled: false,
    consent: null,
    verified: false,
    in_game: false,
    plugin_connected: false,
    armed: false,
    sent: 0,
    error: null,
    notice_seen: false,
    refused: false,
    ...fields,
  };
}

export function syncProgress(serverId, fields = {}) {
  return {
    server_id: serverId,
    phase: 'checking',
    paused: false,
    verify: false,
    bytes_total: 0,
    bytes_done: 0,
    current_file: null,
    current_files: [],
    streams: 1,
    error: null,
    mods: [],
    ...fields,
  };
}

export function launchResult(fields = {}) {
  return { command_line: 'arma3_x64.exe -connect=203.0.113.10 -port=2302', missing: [], teamspeak: null, radio: null, ...fields };
}

export const PROTON_READY = {
  proton: {
    steam: '/home/p/.steam/steam',
    library: '/home/p/.steam/steam',
    compat_data: '/home/p/.steam/steam/steamapps/compatdata/107410',
    proton_dir: '/home/p/.steam/steam/steamapps/common/Proton 9.0',
    version: '9.0-4',
  },
  prefix_ready: true,
  steam_running: true,
  battleye_runtime: true,
  needs_steam_run: false,
  error: null,
};

// The fake core's replies to what the page asks on every start, as [name, ...outcomes] entries:
// one server, Alpha, up to date and no radio. `more` adds entries or replaces them in place.
export function startReplies(appState, more = []) {
  const replies = new Map([
    ['take_join_link', [{ ok: null }]],
    ['app_state', [{ ok: appState }]],
    ['log_ui_error', [{ ok: null }]],
    ['servers', [{ ok: serversReply([server(1, 'Alpha')]) }]],
    ['me', [{ ok: PLAYER }]],
    ['check_update', [{ ok: null }]],
    ['sessions', [{ ok: { timezone: 'Europe/London', sessions: [] } }]],
    ['getting_started', [{ ok: { checklist: null, training_server_id: null } }]],
    // What the server view and the banners ask once the shell is up.
    ['server_status', [{ ok: serverStatus(1) }]],
    ['radio_status', [{ ok: NO_RADIO }]],
    ['radio_transcripts', [{ ok: transcripts() }]],
    ['detect_arma', [{ ok: null }]],
    ['proton_status', [{ ok: PROTON_READY }]],
    ['list_profiles', [{ ok: [] }]],
    ['workshop_dirs', [{ ok: [] }]],
    ['detect_teamspeak', [{ ok: null }]],
    ['ts_link_status', [{ ok: { link: null, available: false } }]],
  ]);
  for (const [name, ...outcomes] of more) replies.set(name, outcomes);
  return [...replies].map(([name, outcomes]) => [name, ...outcomes]);
}
