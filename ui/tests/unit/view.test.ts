import { describe, expect, it } from 'vitest';
import { chooseView } from '../../src/lib/view';
import { signedIn, status } from '../support/records.js';

const BASE = 'https://panel.sorvik.example';

describe('chooseView', () => {
  it.each([
    ['no status yet', null, false, false, 'spinner'],
    ['no community chosen', status(), false, false, 'welcome'],
    ['signed in but no address', status({ base_url: null }, { signed_in: true }), false, false, 'welcome'],
    ['signed in with an empty address', status({ base_url: '', setup_version: 2 }, { signed_in: true }), false, false, 'welcome'],
    ['address but not signed in', status({ base_url: BASE, setup_version: 2 }), false, false, 'welcome'],
    ['signed in, setup done', signedIn(BASE), false, false, 'shell'],
    ['changing community', signedIn(BASE), true, false, 'welcome'],
    ['changing community before setup', signedIn(BASE, { setup_version: 0 }), true, false, 'welcome'],
    ['setup 1 of 2', signedIn(BASE, { setup_version: 1 }), false, false, 'wizard'],
    ['setup never run', signedIn(BASE, { setup_version: 0 }), false, false, 'wizard'],
    ['setup from a later version', signedIn(BASE, { setup_version: 3 }), false, false, 'shell'],
    ['setup run again', signedIn(BASE), false, true, 'wizard'],
  ] as const)('%s: %s', (_name, st, changing, rerun, view) => {
    expect(chooseView(st, changing, rerun)).toBe(view);
  });
});
