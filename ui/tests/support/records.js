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
