// Controls that stand in for each other while something works (Run and its Cancel). A control that
// leaves the page takes the keyboard with it to the page body; this hands it to the member of the
// same swap that takes its place, and never moves a keyboard that is somewhere else.
//
// Each member is marked with the swap's action; `lead` marks the one to prefer when several arrive
// at once. `fallback` is asked when the held member leaves and none comes in its place.
export type SwapMember = { lead?: boolean } | boolean | undefined;

export function focusSwap(fallback?: () => HTMLElement | null) {
  const members = new Map<HTMLElement, boolean>();
  let holder: HTMLElement | null = null;

  const unfocused = () => {
    const active = document.activeElement;
    return active === null || active === document.body || active === document.documentElement;
  };
  // The keyboard left a member that is still on the page: it went elsewhere on purpose.
  const release = (node: HTMLElement) => {
    setTimeout(() => {
      if (holder === node && node.isConnected && document.activeElement !== node) holder = null;
    });
  };
  const successor = () => {
    const live = [...members].filter(([node]) => node.isConnected && node !== holder);
    const lead = live.find(([, isLead]) => isLead) ?? live[0];
    return lead?.[0] ?? null;
  };
  const handOver = (to: HTMLElement | null) => {
    if (!to || !unfocused()) return false;
    to.focus();
    return document.activeElement === to;
  };

  return function member(node: HTMLElement, options: SwapMember = undefined) {
    const isLead = (o: SwapMember) => (typeof o === 'boolean' ? o : !!o?.lead);
    const take = () => {
      holder = node;
    };
    const leave = () => release(node);
    members.set(node, isLead(options));
    node.addEventListener('focusin', take);
    node.addEventListener('focusout', leave);
    if (node.contains(document.activeElement)) holder = node;
    // Came in after the held member already left.
    else if (holder && !holder.isConnected) handOver(node);

    return {
      update(next: SwapMember) {
        members.set(node, isLead(next));
      },
      destroy() {
        members.delete(node);
        node.removeEventListener('focusin', take);
        node.removeEventListener('focusout', leave);
        if (holder !== node) return;
        // Its stand-in may already be there; if none is, one may still come in this update.
        if (handOver(successor())) return;
        setTimeout(() => {
          if (holder === node && !node.isConnected && unfocused()) {
            holder = null;
            handOver(fallback?.() ?? null);
          }
        });
      },
    };
  };
}
