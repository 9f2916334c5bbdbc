// The header stays at the top of the window over whatever scrolls under it: something that must
// be seen is brought down below it, never left under it or above the window.

export function revealBelowHeader(node: HTMLElement, gap = 0): void {
  const header = document.querySelector('header')?.getBoundingClientRect().bottom ?? 0;
  const hidden = header + gap - node.getBoundingClientRect().top;
  if (hidden > 0) window.scrollBy(0, -hidden);
}

// Brings the element into view when it appears, and again whenever `what` it says changes.
export function revealed(node: HTMLElement, what: unknown) {
  revealBelowHeader(node);
  return {
    update(next: unknown) {
      if (next !== what) revealBelowHeader(node);
      what = next;
    },
  };
}
