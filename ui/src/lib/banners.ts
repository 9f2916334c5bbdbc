// Texts of the update banner and the radio transcripts section.
import { isolate } from './format';
import type { RadioTranscripts, UpdateInfo } from './types';

export interface BannerText {
  bold: string;
  rest: string;
}

export function updateText(
  update: UpdateInfo,
  requested: boolean,
  communityName: string,
  currentVersion: string,
): BannerText {
  if (requested) {
    const who = communityName ? isolate(communityName) : 'Your community';
    return {
      bold: 'Please update:',
      rest: ` ${who} asked players to move to Orvex Launcher ${isolate(update.version)} (you have ${currentVersion}).`,
    };
  }
  return { bold: 'Update available:', rest: ` Orvex Launcher ${isolate(update.version)} (you have ${currentVersion}).` };
}

export function installText(percent: number): string {
  return percent < 100 ? `Downloading… ${percent}%` : 'Installing…';
}

export function radioStatusLine(state: RadioTranscripts): string {
  if (!state.verified) return 'Waiting for your Steam account to be linked (join a server once).';
  if (state.consent === false) return 'Off. Nothing is kept or sent.';
  if (!state.notice_seen) return 'Not sending yet: choose below.';
  if (!state.in_game) return 'On. Sends your radio calls while you play on a server.';
  if (!state.plugin_connected) {
    return "On, but TeamSpeak isn't running with Orvex's plugin. Press Play to set it up.";
  }
  return `On and sending (${state.sent} radio call${state.sent === 1 ? '' : 's'} so far).`;
}

export function radioShown(state: RadioTranscripts | null, banner: boolean): boolean {
  if (!state || state.available !== true || state.orvex_enabled !== true) return false;
  return !banner || state.notice_seen === false;
}

export function radioTicked(state: RadioTranscripts): boolean {
  return state.consent !== false && state.notice_seen === true;
}
