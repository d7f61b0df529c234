// The canvas benchmarks' generated board, bundled from bench/canvas/board.ts for plain node.
import * as esbuild from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** Answers `canvasBenchBoard(n)`: a board of n nodes laid out as the benchmarks expect. */
export async function loadCanvasBenchBoard() {
  const gen = await esbuild.build({
    entryPoints: [join(here, '..', 'canvas', 'board.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    write: false,
    logLevel: 'warning',
  });
  const mod = await import('data:text/javascript;base64,' + Buffer.from(gen.outputFiles[0].text).toString('base64'));
  return mod.canvasBenchBoard;
}
