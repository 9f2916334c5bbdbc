// A control that is off while it (or something it started) works. The disabled attribute would
// throw the keyboard focus out to the page body; this keeps the control focusable, tells assistive
// technology it is unavailable, and swallows presses (clicks, Enter, Space, a label's click).
//
// A control that is also off for good until something changes (`blocked`) is truly disabled, but
// only while it isn't busy: being busy wins, so the keyboard stays on it while it works. A control
// that becomes blocked with the keyboard on it (a Save that has just saved) is disabled once the
// keyboard moves on, so the player keeps their place.
type Off = boolean | { busy: boolean; blocked: boolean };

export function softDisabled(node: HTMLButtonElement | HTMLInputElement | HTMLSelectElement, off: Off) {
  let current = off;
  const swallow = (event: Event) => {
    if (node.getAttribute('aria-disabled') !== 'true') return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const set = (next: Off) => {
    current = next;
    const { busy, blocked } = typeof next === 'boolean' ? { busy: next, blocked: null } : next;
    const held = blocked === true && !busy && document.activeElement === node;
    if (busy || held) node.setAttribute('aria-disabled', 'true');
    else node.removeAttribute('aria-disabled');
    if (blocked !== null) node.disabled = !busy && blocked && !held;
  };
  // Looked at once the focus has moved: a window that lost the keyboard keeps its focused control.
  const left = () => setTimeout(() => set(current));
  node.addEventListener('click', swallow, true);
  node.addEventListener('focusout', left);
  set(off);
  return {
    update: set,
    destroy: () => {
      node.removeEventListener('click', swallow, true);
      node.removeEventListener('focusout', left);
    },
  };
}
