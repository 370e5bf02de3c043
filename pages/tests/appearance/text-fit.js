// Whether every text of the wizard fits where the layout puts it, measured
// inside the page. Plain JavaScript, so that the real window (WebKitGTK) and
// the page tests (Chromium) load this same file and measure the same way.
//
// checkTexts(expected) looks at every text the window shows and returns a
// list of problems, each one sentence:
// - a text runs out of a box: out of its own content box or any enclosing
//   box sideways, out of a box that hides its overflow (the body row, a
//   clip) or out of the window in any direction;
// - a label (every text the table does not mark `wraps`) takes more than
//   one line;
// - two lines of text overlap;
// - the header, the sidebar's steps or the page's texts differ from the
//   table (tests/texts.json).
// Texts inside the agreement box are the agreement's own and not in the
// table; they are checked for fit and overlap only, and only their visible
// part counts, since the box scrolls.

/** Subpixel layout rounds; less than this is no overflow and no overlap. */
const SLACK = 0.5;

const SCROLLS = new Set(['auto', 'scroll']);
const CLIPS = new Set(['hidden', 'clip']);

function describe(element) {
  const classes = [...element.classList].map((name) => '.' + name).join('');
  return element.tagName.toLowerCase() + classes;
}

function isInline(element) {
  return getComputedStyle(element).display === 'inline';
}

/** The element whose lines a text node is laid out in: its nearest ancestor that is not inline. */
function blockOf(node) {
  let element = node.parentElement;
  while (element && isInline(element)) element = element.parentElement;
  return element;
}

function contentBox(element) {
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  const px = (name) => parseFloat(style.getPropertyValue(name)) || 0;
  return {
    left: box.left + px('border-left-width') + px('padding-left'),
    right: box.right - px('border-right-width') - px('padding-right'),
    top: box.top + px('border-top-width') + px('padding-top'),
    bottom: box.bottom - px('border-bottom-width') - px('padding-bottom'),
  };
}

/** The text nodes the window draws under `root`, grouped by the element they are laid out in. */
function textBlocks(root) {
  const blocks = new Map();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    // Said to a screen reader only; the window draws none of it.
    if (node.parentElement?.closest('.screen-reader-only')) continue;
    const block = blockOf(node);
    if (!block || getComputedStyle(block).visibility !== 'visible') continue;
    if (!blocks.has(block)) blocks.set(block, []);
    blocks.get(block).push(node);
  }
  return [...blocks].map(([element, nodes]) => ({
    element,
    text: nodes.map((node) => node.data).join(''),
    rects: nodes.flatMap((node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return [...range.getClientRects()].filter((r) => r.width > SLACK && r.height > SLACK);
    }),
  }));
}

/** Rectangles that share a line: each one's vertical middle lies within the line found so far. */
function lines(rects) {
  const found = [];
  for (const rect of [...rects].sort((a, b) => a.top - b.top || a.left - b.left)) {
    const middle = (rect.top + rect.bottom) / 2;
    const line = found.find((l) => middle >= l.top && middle <= l.bottom);
    if (line) {
      line.rects.push(rect);
      line.left = Math.min(line.left, rect.left);
      line.right = Math.max(line.right, rect.right);
    } else {
      found.push({ top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right, rects: [rect] });
    }
  }
  return found;
}

/**
 * The boxes the text of `element` must stay in, innermost first. Sideways: its own
 * content box and every enclosing box. Up and down only where the overflow
 * is cut off: a line may be shorter than its glyphs (line heights below the
 * font size are part of the design), and a scrolling box shows the rest.
 */
function bounds(element) {
  const found = [{ name: describe(element), box: contentBox(element), clipsY: false, scrollsY: false }];
  // A fixed box is placed and cut by the window alone, whatever the boxes
  // around it in the document hide.
  let fixed = getComputedStyle(element).position === 'fixed';
  for (let outer = element.parentElement; outer && !fixed; outer = outer.parentElement) {
    if (isInline(outer)) continue;
    const style = getComputedStyle(outer);
    found.push({
      name: describe(outer),
      box: outer.getBoundingClientRect(),
      clipsY: CLIPS.has(style.overflowY),
      scrollsY: SCROLLS.has(style.overflowY),
    });
    fixed = style.position === 'fixed';
  }
  const window = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  found.push({ name: 'the window', box: window, clipsY: true, scrollsY: false });
  return found;
}

/** What of `rect` the window shows: cut by every box that hides or scrolls its overflow. */
function shownPart(rect, boxes) {
  const part = { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom };
  for (const { box, clipsY, scrollsY } of boxes) {
    if (clipsY || scrollsY) {
      part.top = Math.max(part.top, box.top);
      part.bottom = Math.min(part.bottom, box.bottom);
    }
  }
  return part.bottom - part.top > SLACK ? part : null;
}

/** Where the block's text leaves the first of its bounds it leaves; `scrolls`: only sideways counts. */
function overflows(block, scrolls) {
  const problems = [];
  for (const { name, box, clipsY } of block.bounds) {
    const y = clipsY && !scrolls;
    const out = [];
    for (const rect of block.rects) {
      if (rect.left < box.left - SLACK) out.push(`${(box.left - rect.left).toFixed(1)} px past the left`);
      if (rect.right > box.right + SLACK) out.push(`${(rect.right - box.right).toFixed(1)} px past the right`);
      if (y && rect.top < box.top - SLACK) out.push(`${(box.top - rect.top).toFixed(1)} px above the top`);
      if (y && rect.bottom > box.bottom + SLACK) out.push(`${(rect.bottom - box.bottom).toFixed(1)} px below the bottom`);
    }
    if (out.length) {
      problems.push(`"${block.text}" runs ${[...new Set(out)].join(', ')} of ${name}`);
      break; // the innermost box it leaves says enough
    }
  }
  return problems;
}

function overlaps(blocks) {
  const shown = [];
  for (const block of blocks) {
    block.lines.forEach((line, index) => {
      for (const rect of line.rects) {
        const part = shownPart(rect, block.bounds);
        if (part) shown.push({ block, index, part });
      }
    });
  }
  const problems = new Set();
  for (let i = 0; i < shown.length; i++) {
    for (let j = i + 1; j < shown.length; j++) {
      const a = shown[i];
      const b = shown[j];
      if (a.block === b.block && a.index === b.index) continue; // pieces of one line
      const width = Math.min(a.part.right, b.part.right) - Math.max(a.part.left, b.part.left);
      const height = Math.min(a.part.bottom, b.part.bottom) - Math.max(a.part.top, b.part.top);
      if (width > SLACK && height > SLACK) {
        const which = a.block === b.block ? `lines ${a.index + 1} and ${b.index + 1} of "${a.block.text}"` : `"${a.block.text}" and "${b.block.text}"`;
        problems.add(`${which} overlap by ${height.toFixed(1)} px`);
      }
    }
  }
  return [...problems];
}

function matches(entry, text) {
  return entry.pattern ? new RegExp(entry.pattern).test(text) : entry.text === text;
}

function describeEntry(entry) {
  return entry.pattern ? `a text matching /${entry.pattern}/` : `"${entry.text}"`;
}

/**
 * expected: { header: string, steps: string[], texts: [{ text | pattern, wraps? }] },
 * the page's entry of the table. Returns the problems found, [] when all is well.
 */
export function checkTexts(expected) {
  const frame = document.querySelector('.frame');
  if (!frame) return ['no wizard frame on the page'];
  const blocks = textBlocks(frame);
  const problems = [];

  const zone = (block) => {
    if (block.element.closest('.frame-header')) return 'header';
    if (block.element.closest('.sidebar')) return 'sidebar';
    if (block.element.closest('.agreement-box')) return 'agreement';
    return 'page';
  };
  const inZone = (name) => blocks.filter((block) => zone(block) === name).map((block) => block.text);

  const header = inZone('header');
  if (header.length !== 1 || header[0] !== expected.header)
    problems.push(`the header shows ${JSON.stringify(header)}, not "${expected.header}"`);
  const steps = inZone('sidebar');
  if (JSON.stringify(steps) !== JSON.stringify(expected.steps))
    problems.push(`the sidebar shows ${JSON.stringify(steps)}, not ${JSON.stringify(expected.steps)}`);

  // Each table entry names one text of the page; texts the table does not
  // know are still measured, as labels.
  const pageBlocks = blocks.filter((block) => zone(block) === 'page');
  const entryOf = new Map();
  for (const entry of expected.texts) {
    const block = pageBlocks.find((b) => !entryOf.has(b) && matches(entry, b.text));
    if (block) entryOf.set(block, entry);
    else problems.push(`${describeEntry(entry)} is not on the page, which shows ${JSON.stringify(pageBlocks.map((b) => b.text))}`);
  }

  for (const block of blocks) {
    block.bounds = bounds(block.element);
    block.lines = lines(block.rects);
    if (!block.rects.some((rect) => shownPart(rect, block.bounds))) {
      if (zone(block) !== 'agreement') problems.push(`"${block.text}" is not shown: it lies outside what the window draws`);
      continue;
    }
    const wraps = zone(block) === 'agreement' || entryOf.get(block)?.wraps === true;
    if (!wraps && block.lines.length > 1)
      problems.push(`"${block.text}" takes ${block.lines.length} lines; a label stays on one`);
    // The agreement scrolls: of its texts only the sideways fit counts.
    problems.push(...overflows(block, zone(block) === 'agreement'));
  }
  problems.push(...overlaps(blocks));
  return problems;
}
