// Controls that stand in for each other while something works (Run and its Cancel). A control that
// leaves the page takes the keyboard with it to the page body; this hands it to the member of the
// same swap that takes its place, and never moves a keyboard that is somewhere else.
//
// Each member is marked with the swap's action; `true` marks the one to prefer when several arrive
// at once. `fallback` is asked when the held member leaves and none can take its place.
export function focusSwap(fallback?: () => HTMLElement | null) {
  const members = new Map<HTMLElement, boolean>();
  let holder: HTMLElement | null = null;
  let pending = false;

  const unfocused = () => {
    const active = document.activeElement;
    return active === null || active === document.body || active === document.documentElement;
  };
  const byLeadThenPlace = (a: [HTMLElement, boolean], b: [HTMLElement, boolean]) => {
    if (a[1] !== b[1]) return a[1] ? -1 : 1;
    return a[0].compareDocumentPosition(b[0]) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
  };
  const tryFocus = (node: HTMLElement | null | undefined) => {
    node?.focus();
    return !!node && document.activeElement === node;
  };

  // Runs once the page has settled after the swap: both sides of an update are in place by then,
  // whichever order they came in.
  const settle = () => {
    pending = false;
    if (!holder || holder.isConnected) return;
    holder = null;
    if (!unfocused()) return;
    const live = [...members].filter(([node]) => node.isConnected).sort(byLeadThenPlace);
    if (live.some(([node]) => tryFocus(node))) return;
    tryFocus(fallback?.());
  };
  const schedule = () => {
    if (pending) return;
    pending = true;
    setTimeout(settle);
  };

  return function member(node: HTMLElement, lead = false) {
    const take = () => {
      holder = node;
    };
    // The keyboard left a member that stays on the page: it went elsewhere on purpose. A member
    // may hold controls of its own, between which the keyboard moves without leaving it.
    const leave = () => {
      setTimeout(() => {
        if (holder === node && node.isConnected && !node.contains(document.activeElement)) holder = null;
      });
    };
    members.set(node, lead);
    node.addEventListener('focusin', take);
    node.addEventListener('focusout', leave);
    if (node.contains(document.activeElement)) holder = node;
    else if (holder && !holder.isConnected) schedule();

    return {
      update(next = false) {
        members.set(node, next);
      },
      destroy() {
        members.delete(node);
        node.removeEventListener('focusin', take);
        node.removeEventListener('focusout', leave);
        if (holder === node) schedule();
      },
    };
  };
}

// Where the keyboard goes when a whole banner it was on goes away: the tab the player is on.
export const selectedTab = () => document.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
