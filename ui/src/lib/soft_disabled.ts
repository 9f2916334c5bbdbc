// A control that is off while it (or something it started) works. The disabled attribute would
// throw the keyboard focus out to the page body; this keeps the control focusable, tells assistive
// technology it is unavailable, and swallows presses (clicks, Enter, Space, a label's click).
export function softDisabled(node: HTMLElement, off: boolean) {
  const swallow = (event: Event) => {
    if (node.getAttribute('aria-disabled') !== 'true') return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const set = (value: boolean) => {
    if (value) node.setAttribute('aria-disabled', 'true');
    else node.removeAttribute('aria-disabled');
  };
  node.addEventListener('click', swallow, true);
  set(off);
  return {
    update: set,
    destroy: () => node.removeEventListener('click', swallow, true),
  };
}
