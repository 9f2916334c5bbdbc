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

export interface ServerMod {
  id: number;
  name: string;
  folder: string;
  size: number;
  downloadable: boolean;
  workshop_url: string | null;
}

export interface Dlc {
  folder: string;
  name: string;
  app_id: number | null;
}

// A server as the core hands it to the page (its password never included).
export interface Server {
  id: number;
  name: string;
  state: string;
  hostname?: string;
  host?: string;
  port?: number;
  has_password?: boolean;
  password_shared?: boolean;
  mission?: string | null;
  max_players?: number | null;
  battleye?: boolean;
  creator_dlcs?: Dlc[];
  mods?: ServerMod[];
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

export interface SessionMission {
  title?: string | null;
  map?: string | null;
  briefing?: string | null;
  slot_count?: number | null;
  filename?: string | null;
  installed?: boolean | null;
  cached?: boolean | null;
}

export interface Session {
  id: number;
  title: string | null;
  starts_at: string;
  ends_at: string | null;
  shown_until?: string | null;
  url?: string | null;
  server_id?: number | null;
  attended?: boolean;
  missions?: SessionMission[];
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

export type SyncPhase = 'checking' | 'downloading' | 'done' | 'cancelled' | 'failed';

export interface ModProgress {
  id: number;
  phase: string;
  bytes_total: number;
  bytes_done: number;
  error: string | null;
}

// The payload of "sync-progress" and "sync-finished".
export interface SyncProgress {
  server_id: number;
  phase: SyncPhase | string;
  paused: boolean;
  verify: boolean;
  bytes_total: number;
  bytes_done: number;
  current_file: string | null;
  current_files: string[];
  streams: number;
  error: string | null;
  mods: ModProgress[];
}

export type SyncEvent = SyncProgress;

export interface ModStatus {
  id: number;
  status: string;
  files?: number;
  bytes: number;
  path: string | null;
  error: string | null;
}

export interface DlcStatus {
  folder: string;
  name: string;
  app_id: number | null;
  installed: boolean | null;
}

export interface ServerStatus {
  server_id: number;
  mods: ModStatus[];
  dlcs: DlcStatus[];
}

export interface RadioStatus {
  radio: 'acre2' | 'tfar' | string | null;
  teamspeak: string | null;
  mod_path: string | null;
  plugin: 'up_to_date' | 'installed' | 'locked' | string | null;
  error: string | null;
}

export interface LaunchResult {
  command_line: string;
  missing: string[];
  teamspeak: string | null;
  radio: RadioStatus | null;
}

export interface RadioTranscripts {
  available: boolean;
  orvex_enabled: boolean;
  consent: boolean | null;
  verified: boolean;
  notice_seen: boolean;
  in_game: boolean;
  plugin_connected: boolean;
  sent: number;
  error: string | null;
  [key: string]: unknown;
}

export interface ChecklistItem {
  key: string;
  label: string;
  done: boolean;
  url?: string | null;
}

// The community defines the checklist; the page reads only these members.
export interface Checklist {
  recruit?: boolean;
  graduated?: boolean;
  start_here_url?: string | null;
  sessions?: { attended: number; needed: number } | null;
  items?: ChecklistItem[];
}

export interface GettingStarted {
  checklist: Checklist | null;
  training_server_id: number | null;
}

export interface Progress {
  done: number;
  total: number;
}

export interface ProtonInstall {
  steam?: string;
  library?: string;
  compat_data: string;
  proton_dir: string;
  version: string | null;
}

export interface ProtonStatus {
  proton: ProtonInstall | null;
  prefix_ready: boolean;
  steam_running: boolean;
  battleye_runtime: boolean;
  needs_steam_run: boolean;
  error: string | null;
}

export interface Profile {
  name: string;
  path: string;
  default: boolean;
}

export interface TsLink {
  ts_uid: string;
  nickname: string;
  linked_at: string;
}

export interface TsLinkStatus {
  link: TsLink | null;
  available: boolean;
}

export interface TsOnlineClient {
  clid: number;
  nickname: string;
}
