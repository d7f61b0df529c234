/**
 * Start-up log lines. The file store appends them to its log file once it
 * plugs its writer in; until then (and in the browser build) the page keeps
 * the recent ones in memory for the diagnostics.
 */
import { memoryNow } from './crashLog';

const KEEP = 200;

export function createBootLog(now: () => number = Date.now) {
  const lines: string[] = [];
  let writer: ((line: string) => void) | null = null;
  return {
    line(text: string): void {
      let iso = '';
      try {
        iso = new Date(now()).toISOString();
      } catch {
        /* keep the text */
      }
      lines.push(iso + ' ' + text);
      if (lines.length > KEEP) lines.splice(0, lines.length - KEEP);
      try {
        writer?.(text);
      } catch {
        /* the in-memory copy stays */
      }
    },
    setWriter(fn: ((line: string) => void) | null): void {
      writer = fn;
    },
    recent: (): string[] => lines.slice(),
  };
}

export type BootLog = ReturnType<typeof createBootLog>;

export function viewportLine(win: {
  innerWidth: number;
  innerHeight: number;
  screen?: { width: number; height: number };
  devicePixelRatio?: number;
}): string {
  return `viewport ${win.innerWidth}x${win.innerHeight} screen ${win.screen?.width ?? 0}x${win.screen?.height ?? 0} dpr ${win.devicePixelRatio ?? 1}`;
}

/** "mem" line: heap, images in the document and the memory composition (from the guard, when it exists). */
export function memLine(tag: string, composition: () => unknown = () => ({})): string {
  const heap = memoryNow();
  let imgs: number;
  try {
    imgs = typeof document !== 'undefined' ? document.images.length : 0;
  } catch {
    imgs = 0;
  }
  let comp: string;
  try {
    comp = JSON.stringify(composition() ?? {});
  } catch {
    comp = '{}';
  }
  return `mem ${tag} heap=${heap ? heap.usedMB : -1}MB domImgs=${imgs} ${comp}`;
}
