/**
 * The only script that runs before the first frame: the stored theme goes on
 * the root, so the splash is drawn in it, and the application's scripts
 * (preloaded while the page is parsed) run once it has loaded and shown its
 * first frame. Parsing and running them, most of a start's script time, then
 * no longer holds that frame back.
 */
import { applyStartTheme } from '../runtime/theme';

applyStartTheme();

// The scripts preloaded above this one, in their order.
const scripts = [...document.querySelectorAll<HTMLLinkElement>('link[rel="preload"][as="script"]')].map((l) => l.href);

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
