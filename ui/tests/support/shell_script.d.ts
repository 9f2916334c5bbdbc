export const SHELL_CHANNEL_SOURCE: string;
export const SHELL_POLICY_SOURCE: string;
export function shellPageScript(): string;
export function shellPagePolicy(): string;
export function htmlPolicy(basePolicy: string, scriptHashes: string[]): string;
