/**
 * Every page global, published frozen on globalThis so plugins and late
 * callers can reach modules by name. Each area lists its own globals.
 */
import { canvasGlobals } from './canvas/globals';
import { galleryGlobals } from './gallery/globals';
import { generationGlobals } from './generation/globals';
import { imagesGlobals } from './images/globals';
import { runtimeGlobals } from './runtime/globals';
import { shellGlobals } from './shell/globals';
import { storageGlobals } from './storage/globals';

export const GLOBALS: Readonly<Record<string, object>> = Object.freeze({
  ...runtimeGlobals,
  ...storageGlobals,
  ...canvasGlobals,
  ...imagesGlobals,
  ...generationGlobals,
  ...galleryGlobals,
  ...shellGlobals,
});

/** Publishes each global once; a second call is a no-op for names already set. */
export function publishGlobals(target: object = globalThis): void {
  for (const [name, mod] of Object.entries(GLOBALS)) {
    if (Object.prototype.hasOwnProperty.call(target, name)) continue;
    Object.defineProperty(target, name, {
      value: Object.isFrozen(mod) ? mod : Object.freeze(mod),
      enumerable: true,
      writable: false,
      configurable: false,
    });
  }
}
