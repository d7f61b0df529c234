// The desktop build for benchmarks: the test suite's own rig (Xvfb, a window
// manager, D-Bus, WebKitWebDriver driving the host binary), bundled for Node
// so both always start the app the same way.
import * as esbuild from 'esbuild';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');

/** The rig's `startDesktop`/`startApp`, or null when the host binary is not built. */
export async function loadDesktopRig() {
  const out = await esbuild.build({
    entryPoints: [join(ROOT, 'tests/desktop/fixture.ts')],
    bundle: true,
    platform: 'node',
    format: 'esm',
    packages: 'external',
    write: false,
    logLevel: 'warning',
    define: { __dirname: JSON.stringify(join(ROOT, 'tests/web')) },
  });
  // Next to node_modules' parent, so its bare imports resolve.
  const file = join(ROOT, 'build/bench/desktop-rig.mjs');
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, out.outputFiles[0].text);
  const rig = await import(pathToFileURL(file).href);
  return existsSync(rig.HOST_BIN) ? rig : null;
}

/** Runs `fn(app)` in a fresh desktop session; the display and the app are always stopped. */
export async function withDesktopApp(rig, fn) {
  const desk = await rig.startDesktop();
  let app;
  try {
    app = await rig.startApp(desk);
    await rig.waitFor(
      () => app.get('/url'),
      (u) => String(u).startsWith('qvu://app/'),
    );
    return await fn(app);
  } finally {
    await app?.close();
    await desk.stop();
  }
}
