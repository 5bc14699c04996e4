// The page's script is split in two: one chunk with everything the first
// screen needs, which the web process compiles before it can draw, and the
// code of the other sections and overlays, each fetched the first time it is
// shown.
//
// The first screen's chunk, "page", is everything a chain of static imports
// reaches from the router's entries: the frame, the Agents section's list, the
// command palette (keys typed right after Ctrl+K must find its field), the
// stores and English. Every other section and overlay is an `import()` in
// AppFrame.svelte, and the Agents section's detail pane, install matrix, diff
// view, removal question and the first-run dialog are `deferred()` components
// (src/lib/components/lazy.svelte.ts), drawn with the same props once their
// code is in; a deferred view must not be one the first screen mounts. From
// the user's first pointer move, press, key or wheel, `prefetchWhenIdle`
// fetches every lazily loaded view, one per idle moment, and a section switch
// keeps the last section drawn until the next one's code is in. The router
// links the style sheets of those views in the boot document too;
// src/hooks.server.ts drops them when the build prerenders it, and fails the
// build if the "page" style sheet is gone.

/** The name of the first screen's chunk; its style sheet is "page.<hash>.css". */
export const FIRST_SCREEN_CHUNK = 'page';

type ModuleInfo = { isEntry: boolean; importers: readonly string[] };

/**
 * The chunk of a module: the first screen's when a chain of static imports
 * leads to it from an entry, else the bundler's own choice (a module only
 * reached through `import()` goes with the view that loads it).
 */
export function firstScreenChunks() {
  // Each answer is exact, so one walk may stop at another's: reached is
  // reached, and a module no chain reaches adds nothing to its importers.
  const known = new Map<string, boolean>();
  return (id: string, meta: { getModuleInfo(id: string): ModuleInfo | null }): string | undefined => {
    let answer = known.get(id);
    if (answer === undefined) {
      answer = false;
      const seen = new Set([id]);
      const waiting = [id];
      while (waiting.length > 0) {
        const module = waiting.pop()!;
        const earlier = module === id ? undefined : known.get(module);
        if (earlier === false) continue;
        const info = meta.getModuleInfo(module);
        if (earlier === true || info?.isEntry) {
          answer = true;
          break;
        }
        for (const importer of info?.importers ?? []) {
          if (seen.has(importer)) continue;
          seen.add(importer);
          waiting.push(importer);
        }
      }
      known.set(id, answer);
    }
    return answer ? FIRST_SCREEN_CHUNK : undefined;
  };
}

const STYLESHEET_LINK = /[ \t]*<link href="([^"]+)" rel="stylesheet">\n?/g;

/**
 * The boot document with only the first screen's style sheet. The router
 * links the style sheets of every lazily loaded view too, each of which would
 * hold up the first frame; a view's own style sheet is loaded with its code.
 */
export function keepFirstScreenStyles(html: string): string {
  let kept = 0;
  const result = html.replace(STYLESHEET_LINK, (link, href: string) => {
    const file = href.slice(href.lastIndexOf('/') + 1);
    if (file.startsWith(`${FIRST_SCREEN_CHUNK}.`)) {
      kept += 1;
      return link;
    }
    return '';
  });
  if (html.includes('rel="stylesheet"') && kept === 0)
    throw new Error(`the boot document links no "${FIRST_SCREEN_CHUNK}" style sheet`);
  return result;
}
