// The menu pattern shared by the page's drop-down menus: the first item takes the keyboard when
// the menu opens; the arrows, Home and End move between the items; the menu closes once the
// keyboard is somewhere else.
//
// In the launcher's window (WebKitGTK 4.1) the arrows, Home, End, Escape and Tab arrive with
// their usual `key`, but Shift+Tab arrives as key "Unidentified" (code "Tab"): leaving a menu is
// therefore told by where the focus went, never by the key that moved it.

export const MENU_ITEM = '[role="menuitem"]';

export function focusFirstItem(menu: HTMLElement | null): void {
  menu?.querySelector<HTMLElement>(MENU_ITEM)?.focus();
}

// Moves the focus for a navigation key; true when the key was one. From the menu itself (no item
// focused yet) ArrowDown goes to the first item and ArrowUp to the last.
export function moveInMenu(menu: HTMLElement | null, event: KeyboardEvent): boolean {
  const items = [...(menu?.querySelectorAll<HTMLElement>(MENU_ITEM) ?? [])];
  if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key) || items.length === 0) return false;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const last = items.length - 1;
  const next =
    event.key === 'Home' ? 0
    : event.key === 'End' ? last
    : event.key === 'ArrowDown' ? (at + 1) % items.length
    : at <= 0 ? last
    : at - 1;
  items[next].focus();
  return true;
}

// Calls `close` when the keyboard leaves the menu (Tab, Shift+Tab, a click elsewhere). A press on
// the menu's own button is left to that button, which toggles the menu. A window that loses the
// keyboard to another program keeps its focused item, so that leaves the menu open.
export interface MenuLeave {
  close: () => void;
  owner: HTMLElement | null;
}

export function closesOnLeave(menu: HTMLElement, leave: MenuLeave) {
  let pressedOwner = false;
  const onPress = (event: PointerEvent) => {
    pressedOwner = !!leave.owner?.contains(event.target as Node);
  };
  const onRelease = () => setTimeout(() => (pressedOwner = false));
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    const byPress = pressedOwner;
    pressedOwner = false;
    if (to && menu.contains(to)) return;
    if (to && byPress && leave.owner?.contains(to)) return;
    if (to) {
      leave.close();
      return;
    }
    setTimeout(() => {
      if (menu.isConnected && !menu.contains(document.activeElement)) leave.close();
    });
  };
  window.addEventListener('pointerdown', onPress, true);
  window.addEventListener('pointerup', onRelease, true);
  menu.addEventListener('focusout', onFocusOut);
  return {
    update(next: MenuLeave) {
      leave = next;
    },
    destroy() {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('pointerup', onRelease, true);
      menu.removeEventListener('focusout', onFocusOut);
    },
  };
}
