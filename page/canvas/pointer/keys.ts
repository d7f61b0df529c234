/** Keys on the canvas: the view's hotkeys, plus Escape for the gesture and the held pan and detach keys. */
import { dispatchHotkey, hotkeyReleased } from '../hotkeys';
import { isTextField, publishCandidate, type PointerState } from './state';

export function keyDown(s: PointerState, e: KeyboardEvent): void {
  const { host } = s;
  // Behind another main view the canvas is inert: its keys must not edit a board nobody sees.
  if (isTextField(e.target) || host.canvas()?.closest('[inert]')) return;
  const b = host.bindings();
  dispatchHotkey(e, b, {
    ...host.hotkeys(),
    cancel: () => {
      if (s.g) {
        s.abort();
        return true;
      }
      return host.closeTransient();
    },
    pan: () => {
      s.spaceDown = true;
    },
    detach: () => {
      s.altDown = true;
    },
  });
}

export function keyUp(s: PointerState, e: KeyboardEvent): void {
  const b = s.host.bindings();
  if (hotkeyReleased(e, b.pan) || e.code === 'Space') s.spaceDown = false;
  if (hotkeyReleased(e, b.detach) || e.key === 'Alt') {
    s.altDown = false;
    if (s.g?.kind === 'move' && s.last && !s.last.alt) publishCandidate(s, null);
  }
}

/** Leaving the window lets go of the held keys and drops the gesture. */
export function blur(s: PointerState): void {
  s.spaceDown = false;
  s.altDown = false;
  s.abort();
}

export function input(s: PointerState, e: Event): void {
  if (isTextField(e.target)) s.host.noteTyping();
}
