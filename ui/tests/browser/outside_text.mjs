// Finds outside text (names, paths, messages the test planted) that shares a line of the page's
// own words without an isolate around it, in what the page holds now, shown or hidden: a
// right-to-left override in it would turn the page's words after it around. And, drawn, any of
// the page's own words beside outside text whose letters don't read on from left to right.

// Runs in the page. `planted` holds every outside value the test gave the page: one of them
// alone in an element that is a line of its own is fine as it is.
function findFaults(planted) {
  const BIDI = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;
  // Paragraph ends (bidi class B) that white space doesn't fold into a space.
  const ENDS = /[\u0085\u001c-\u001e\u2029]/u;
  const OPENS = new Set(['\u2066', '\u2067', '\u2068']);
  const LETTER = /[A-Za-z]/;

  // An element whose text is a line of its own for bidi: a block, flex item, cell, inline-block,
  // or an isolate. Inline elements (strong, span, code) are not: an override in them runs on.
  const ownLine = (el) => {
    const style = getComputedStyle(el);
    return el.tagName === 'BDI' || !['inline', 'contents'].includes(style.display) || /isolate|plaintext/.test(style.unicodeBidi);
  };
  const lineOf = (node) => {
    let el = node.parentElement;
    while (el !== document.body && !ownLine(el)) el = el.parentElement;
    return el;
  };
  // The line's text nodes in order; an element that is a line of its own stands in it as one
  // object (U+FFFC), as the bidi algorithm sees it.
  const piecesOf = (line) => {
    const pieces = [];
    const walk = (el) => {
      for (const child of el.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) pieces.push({ node: child, text: child.data });
        else if (child.nodeType === Node.ELEMENT_NODE) {
          if (ownLine(child)) pieces.push({ node: null, text: '\uFFFC' });
          else walk(child);
        }
      }
    };
    walk(line);
    return pieces;
  };
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      parts.unshift(e.tagName.toLowerCase() + [...e.classList].map((c) => `.${c}`).join(''));
    }
    return parts.join(' > ');
  };
  const box = (node, at, length) => {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + length);
    const r = range.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r : null;
  };
  const readsOn = (a, b) => b.top > a.top + a.height / 2 || (Math.abs(b.top - a.top) < a.height / 2 && b.left >= a.left + a.width / 2);

  const lines = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (BIDI.test(n.data) || ENDS.test(n.data)) lines.add(lineOf(n));
  }
  const faults = [];
  for (const line of lines) {
    const pieces = piecesOf(line);
    const text = pieces.map((p) => p.text).join('');
    if (planted.includes(text.trim())) continue;
    // The page's own characters: everything outside a matched isolate. A paragraph end closes
    // every isolate open; a closing mark with none open, or an isolate left open, is a fault.
    let depth = 0;
    let broken = false;
    let own = '';
    const letters = [];
    for (const { node, text: data } of pieces) {
      let at = 0;
      for (const c of data) {
        if (ENDS.test(c)) {
          depth = 0;
          own += c;
        } else if (OPENS.has(c)) depth += 1;
        else if (c === '\u2069') {
          if (depth === 0) broken = true;
          else depth -= 1;
        } else if (depth === 0) {
          own += c;
          if (node && LETTER.test(c)) letters.push({ node, at, c });
        }
        at += c.length;
      }
    }
    if (broken || depth > 0 || BIDI.test(own) || ENDS.test(own)) {
      faults.push(`outside text not isolated in ${where(line)}: ${JSON.stringify(text.trim())}`);
    }
    // Drawn: each pair of letters next to each other in one of the page's words reads on.
    for (let i = 1; i < letters.length; i += 1) {
      const [a, b] = [letters[i - 1], letters[i]];
      if (a.node !== b.node || b.at !== a.at + 1) continue;
      const [ra, rb] = [box(a.node, a.at, 1), box(b.node, b.at, 1)];
      if (ra && rb && !readsOn(ra, rb)) {
        faults.push(`"${a.c}${b.c}" drawn turned around in ${where(line)}: ${JSON.stringify(text.trim())}`);
        break;
      }
    }
  }
  return faults;
}

export async function outsideTextFaults(page, planted) {
  return await page.evaluate(findFaults, planted);
}
