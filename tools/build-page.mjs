// Builds the page into build/page: the bundle, the style sheet and the static assets.
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { ROOT, buildVersion } from './version.mjs';

const out = resolve(ROOT, process.argv[2] || 'build/page');
const v = buildVersion();
const query = encodeURIComponent(v.version);

// React comes from the two vendor UMD files; the bundle reads their globals.
const umdGlobals = {
  name: 'umd-globals',
  setup(build) {
    const map = { react: 'React', 'react-dom': 'ReactDOM', 'react-dom/client': 'ReactDOM' };
    build.onResolve({ filter: /^react(-dom)?(\/client|\/jsx-runtime)?$/ }, (a) => ({ path: a.path, namespace: 'umd' }));
    build.onLoad({ filter: /.*/, namespace: 'umd' }, (a) => {
      if (a.path === 'react/jsx-runtime') {
        return {
          contents: `const R = globalThis.React;
export const Fragment = R.Fragment;
export function jsx(type, props, key) { return R.createElement(type, key === undefined ? props : { ...props, key }); }
export const jsxs = jsx;`,
          loader: 'js',
        };
      }
      return { contents: `module.exports = globalThis.${map[a.path]};`, loader: 'js' };
    });
  },
};

mkdirSync(join(out, 'vendor'), { recursive: true });

await esbuild.build({
  entryPoints: [join(ROOT, 'page/main.ts')],
  bundle: true,
  format: 'iife',
  target: ['chrome110', 'safari16'],
  jsx: 'automatic',
  minify: !process.env.QVU_NO_MINIFY,
  sourcemap: false,
  legalComments: 'none',
  define: { __QVU_VERSION__: JSON.stringify(v.version), 'process.env.NODE_ENV': '"production"' },
  plugins: [umdGlobals],
  outfile: join(out, 'app.js'),
  logLevel: 'warning',
});

// A few hundred bytes that run before the first frame; the bundle above follows the load event.
await esbuild.build({
  entryPoints: [join(ROOT, 'page/boot/firstPaint.ts')],
  bundle: true,
  format: 'iife',
  target: ['chrome110', 'safari16'],
  minify: !process.env.QVU_NO_MINIFY,
  legalComments: 'none',
  outfile: join(out, 'first-paint.js'),
  logLevel: 'warning',
});

// The re-encoding worker, a module of its own served next to the bundle (same origin in both builds).
await esbuild.build({
  entryPoints: [join(ROOT, 'page/images/thumbWorker.ts')],
  bundle: true,
  format: 'esm',
  target: ['chrome110', 'safari16'],
  minify: !process.env.QVU_NO_MINIFY,
  legalComments: 'none',
  outfile: join(out, 'thumb-worker.js'),
  logLevel: 'warning',
});

const assets = join(ROOT, 'page/assets');
const html = readFileSync(join(assets, 'index.html'), 'utf8').replaceAll('%VERSION%', query);
writeFileSync(join(out, 'index.html'), html);
for (const f of ['sw.js', 'nav-logo.png', 'THIRD_PARTY_NOTICES.md']) copyFileSync(join(assets, f), join(out, f));
// The token variables come first, so the first frame has every variable of its theme before the script runs.
const tokenMod = await esbuild.build({
  entryPoints: [join(ROOT, 'page/shell/tokenCss.ts')],
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
  logLevel: 'warning',
});
const { tokensCss } = await import(
  'data:text/javascript;base64,' + Buffer.from(tokenMod.outputFiles[0].text).toString('base64')
);
const tokens = JSON.parse(readFileSync(join(ROOT, 'page/shell/tokens.json'), 'utf8'));
// Node bodies keep their rules beside their code; they follow the shell's sheet.
const bodySheets = readdirSync(join(ROOT, 'page/canvas/bodies'), { recursive: true })
  .filter((f) => String(f).endsWith('.css'))
  .sort()
  .map((f) => readFileSync(join(ROOT, 'page/canvas/bodies', String(f)), 'utf8'));
writeFileSync(
  join(out, 'style.css'),
  tokensCss(tokens) + readFileSync(join(ROOT, 'page/shell/style.css'), 'utf8') + bodySheets.join('\n'),
);
copyFileSync(join(ROOT, 'page/shell/tokens.json'), join(out, 'tokens.json'));
for (const f of ['react.production.min.js'])
  copyFileSync(join(ROOT, 'node_modules/react/umd', f), join(out, 'vendor', f));
for (const f of ['react-dom.production.min.js'])
  copyFileSync(join(ROOT, 'node_modules/react-dom/umd', f), join(out, 'vendor', f));
writeFileSync(join(out, 'version.json'), JSON.stringify(v) + '\n');
console.log(`[build-page] ${v.version} -> ${out}`);
