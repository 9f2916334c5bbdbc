// Records the page reads from the core's replies and events. Keys are the core's JSON keys.

export interface Player {
  id: number;
  name: string;
  avatar: string | null;
}

export interface LaunchOptions {
  skip_logos: boolean;
  window: boolean;
  empty_world: boolean;
  show_script_errors: boolean;
  no_pause: boolean;
  unit: string | null;
  par_file: string | null;
  check_signatures: boolean;
  cpu_count: number | null;
  ex_threads: number | null;
  enable_ht: boolean;
  malloc: string | null;
  huge_pages: boolean;
  max_mem: number | null;
  max_vram: number | null;
  file_patching: boolean;
  no_logs: boolean;
  profiles_dir: string | null;
  extra: string;
}

// Holds a secret (radio_plugin_key): never show or log it whole.
export interface Settings {
  base_url: string | null;
  community: string | null;
  mods_dir: string | null;
  arma_exe: string | null;
  player: Player | null;
  arma_profile: string | null;
  open_teamspeak: boolean;
  teamspeak_exe: string | null;
  linked_mod_dirs: string[];
  remove_unknown_files: boolean;
  download_streams: number | null;
  learned_streams: Record<string, number>;
  setup_version: number;
  proton_dir: string | null;
  eden_bridge: boolean;
  eden_reviews: boolean;
  prefetch_missions: boolean;
  launch: LaunchOptions;
  radio_notice_seen: boolean;
  radio_plugin_key: string;
}

export interface LauncherStatus {
  settings: Settings;
  signed_in: boolean;
  syncing: boolean;
  version: string;
  default_url: string;
  setup_current: number;
  platform: string;
  eden_available: boolean;
  eden_connected: boolean;
}

export interface CommandError {
  kind: 'error' | 'setup' | 'unauthorized' | 'cancelled' | string;
  message: string;
}

export interface Info {
  name: string;
  enabled: boolean;
  api_version: number;
  orvex_version: string;
  launcher: unknown;
  sso_label: string | null;
}

export interface UrlCheck {
  base_url: string;
  info: Info;
}

export interface JoinLink {
  session: number | null;
  server: number | null;
  community: string | null;
}

// The page keeps the server records as the core sends them; views read what they need.
export interface Server {
  id: number;
  name: string;
  state: string;
  mission?: string | null;
  [key: string]: unknown;
}

export interface UpdateRequest {
  requested_at?: string | null;
  [key: string]: unknown;
}

export interface ServersReply {
  community: string;
  servers: Server[];
  help_url: string | null;
  update_request: UpdateRequest | null;
}

export interface Session {
  id: number;
  title: string | null;
  starts_at: string;
  ends_at: string | null;
  [key: string]: unknown;
}

export interface SessionsReply {
  timezone?: string;
  sessions: Session[];
}

export interface UpdateInfo {
  version: string;
  auto: boolean;
  url: string;
}

export interface SyncEvent {
  [key: string]: unknown;
}
