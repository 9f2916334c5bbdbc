import type { LauncherStatus } from './types';

export type View = 'spinner' | 'welcome' | 'wizard' | 'shell';

export function chooseView(
  status: LauncherStatus | null,
  changingCommunity: boolean,
  rerunSetup: boolean,
): View {
  if (!status) return 'spinner';
  if (!status.settings.base_url || !status.signed_in || changingCommunity) return 'welcome';
  if (status.settings.setup_version < status.setup_current || rerunSetup) return 'wizard';
  return 'shell';
}
