import type { Info, LauncherStatus, Player, Server, ServersReply, Settings } from '../../src/lib/types';
export function defaultSettings(): Settings;
export const DEFAULT_URL: string;
export function status(settings?: Partial<Settings>, fields?: Partial<LauncherStatus>): LauncherStatus;
export const PLAYER: Player;
export function signedIn(base?: string, settings?: Partial<Settings>): LauncherStatus;
export function info(fields?: Partial<Info>): Info;
export function server(id: number, name: string, fields?: Partial<Server>): Server;
export function serversReply(servers: Server[], fields?: Partial<ServersReply>): ServersReply;
