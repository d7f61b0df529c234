/**
 * The only script that runs before the first frame: the stored theme goes on
 * the root, so the splash is drawn in it, and the application's scripts are
 * fetched and run once the page has loaded and shown its first frame.
 * Fetching, parsing and running them, most of a start's time, then no longer
 * holds that frame back.
 */
import { applyStartTheme } from '../runtime/theme';

applyStartTheme();

// The application's scripts, in their order, as this script's tag lists them.
const scripts = (document.currentScript?.dataset.app ?? '').split(/\s+/).filter(Boolean);

function loadApp(): void {
  for (const src of scripts) {
    const s = document.createElement('script');
    s.src = src;
    // In the listed order, as the blocking tags ran them.
    s.async = false;
    document.head.appendChild(s);
  }
}

// After the first frame: scripts asked for during the load event would hold the load back until they ran.
const afterFrame = () => requestAnimationFrame(() => setTimeout(loadApp, 0));
if (document.readyState === 'complete') afterFrame();
else addEventListener('load', afterFrame, { once: true });
