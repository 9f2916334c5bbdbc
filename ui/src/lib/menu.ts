// The menu pattern shared by the page's drop-down menus: the first item takes the keyboard when
// the menu opens; the arrows, Home and End move between the items.

export const MENU_ITEM = '[role="menuitem"]';

export function focusFirstItem(menu: HTMLElement | null): void {
  menu?.querySelector<HTMLElement>(MENU_ITEM)?.focus();
}

// Moves the focus for a navigation key; true when the key was one.
export function moveInMenu(menu: HTMLElement | null, event: KeyboardEvent): boolean {
  const items = [...(menu?.querySelectorAll<HTMLElement>(MENU_ITEM) ?? [])];
  if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key) || items.length === 0) return false;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next =
    event.key === 'Home' ? 0
    : event.key === 'End' ? items.length - 1
    : event.key === 'ArrowDown' ? (at + 1) % items.length
    : (at - 1 + items.length) % items.length;
  items[next].focus();
  return true;
}
