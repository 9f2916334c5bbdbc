// Whether the keyboard is on nothing: on the page body, where a control that leaves the page
// takes it, and where Return does nothing and Tab starts again from the top.
export function keyboardOnNothing(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

// The controls under `root` that the keyboard can reach, in page order.
export function controlsIn(root: Element | null): HTMLElement[] {
  const found = root?.querySelectorAll<HTMLElement>('input, select, textarea, button, a[href], [tabindex]') ?? [];
  return [...found].filter((el) => el.tabIndex >= 0 && !el.matches(':disabled') && el.getClientRects().length > 0);
}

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
    if (!keyboardOnNothing()) return;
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

// A control a view starts on: it takes the keyboard as the view is made, unless the keyboard is
// on something else already.
export function startsHere(node: HTMLElement) {
  if (keyboardOnNothing()) node.focus();
}

// A part of a view whose controls come and go as the player uses them (a step of the setup, a
// settings pane: a link that goes once it has done its work, the last folder's Remove). When the
// control the keyboard is on leaves and nothing takes the keyboard (a swap above), it goes to the
// control that now stands where that one stood, else to the one before it, rather than to the
// page body.
export function keepsKeyboard(region: HTMLElement) {
  let last: HTMLElement | null = null;
  const take = (event: FocusEvent) => {
    last = event.target instanceof HTMLElement ? event.target : null;
  };
  // The keyboard left for somewhere else on purpose, from a control that stays.
  const leave = (event: FocusEvent) => {
    const from = event.target;
    setTimeout(() => {
      if (last && last === from && last.isConnected && !region.contains(document.activeElement)) last = null;
    });
  };
  const follows = (a: Node, b: Node) => !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
  // The control at or after where the removed nodes stood, else the last one before it.
  const standIn = (gone: MutationRecord): HTMLElement | null => {
    const controls = controlsIn(region);
    const next = gone.nextSibling?.isConnected ? gone.nextSibling : null;
    const previous = gone.previousSibling?.isConnected ? gone.previousSibling : null;
    const after = (c: HTMLElement) =>
      next ? next === c || next.contains(c) || follows(next, c) : previous ? follows(previous, c) && !previous.contains(c) : gone.target.contains(c);
    return controls.find(after) ?? controls.filter((c) => !after(c)).at(-1) ?? null;
  };
  const observer = new MutationObserver((records) => {
    const held = last;
    if (!held || held.isConnected) return;
    last = null;
    // The outermost removal that took it: its parent is still on the page.
    const took = records.filter((r) => [...r.removedNodes].some((n) => n === held || n.contains(held)));
    const gone = took.find((r) => r.target.isConnected) ?? took[0];
    const target = gone ? standIn(gone) : null;
    // After the swaps, which hand the keyboard on once the page has settled.
    setTimeout(() => {
      if (keyboardOnNothing() && target?.isConnected) target.focus();
    });
  });
  region.addEventListener('focusin', take);
  region.addEventListener('focusout', leave);
  observer.observe(region, { childList: true, subtree: true });
  return {
    destroy() {
      observer.disconnect();
      region.removeEventListener('focusin', take);
      region.removeEventListener('focusout', leave);
    },
  };
}
