// The start-up benchmark's paint probe: a user script that reports, through
// the script message channel `paint_probe_channel`, the first animation frame
// after the page's mount point holds content, and later the moment the page
// stopped changing. The application injects it only when started with
// DUZOZA_AGENTS_PAINT_PROBE=1; the benchmark's bare window always does, so
// both sides are measured by the same signal.
#pragma once

namespace duzoza::shell {

inline constexpr char paint_probe_channel[] = "duzozaPaintProbe";

// Posts "first" one frame after the content was first drawn (the second
// animation frame after the mount point got an element other than a
// script) and "timeline <json>" with the page's own clock (its origin in
// milliseconds since the epoch, the first paint, the document's
// milestones, the engine's own first contentful paint, each resource's
// request and arrival, and the page's own performance marks), then
// "settled <ms>" once nothing in the document changed for a second, where
// <ms> is how long ago the last change was drawn.
inline constexpr char paint_probe_script[] = R"js((() => {
  const post = (text) => window.webkit.messageHandlers.duzozaPaintProbe.postMessage(text);
  const drawn = () => {
    const mount = document.body && document.body.firstElementChild;
    return !!mount && Array.from(mount.children).some((element) => element.tagName !== 'SCRIPT');
  };
  let lastChange = performance.now();
  let first = false;
  // Set once "first" went out: under load the frames can lag the document
  // by more than the quiet second, and "settled" must not overtake it.
  let posted = false;
  const watch = new MutationObserver(() => {
    requestAnimationFrame(() => (lastChange = performance.now()));
    if (!first && drawn()) {
      first = true;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          post('first');
          posted = true;
          const navigation = performance.getEntriesByType('navigation')[0] || {};
          post(
            'timeline ' +
              JSON.stringify({
                origin: performance.timeOrigin,
                first: performance.now(),
                interactive: navigation.domInteractive || 0,
                loaded: navigation.domContentLoadedEventEnd || 0,
                contentful: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime || 0,
                resources: performance
                  .getEntriesByType('resource')
                  .map((entry) => [entry.name, entry.startTime, entry.responseEnd]),
                marks: performance.getEntriesByType('mark').map((mark) => [mark.name, mark.startTime])
              })
          );
        })
      );
    }
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const quiet = setInterval(() => {
    if (posted && performance.now() - lastChange > 1000) {
      clearInterval(quiet);
      watch.disconnect();
      post('settled ' + Math.round(performance.now() - lastChange));
    }
  }, 100);
})();)js";

} // namespace duzoza::shell
