/**
 * The page's layers, lowest first. A folder imports only from its own layer and
 * the ones listed before it; page/main.ts, page/registry.ts and page/boot/ sit
 * on top and may import any of them. Tests and benches are outside the rule.
 */
const LAYERS = [
  'lib',
  'document',
  'platform',
  'runtime',
  'storage',
  'images',
  'generation',
  'gallery',
  'clipboard',
  'canvas',
  'shell',
  'boot',
];

const folder = (name) => (name === 'boot' ? '^page/(boot/|[^/]+\\.tsx?$)' : `^page/${name}/`);

const layerRules = LAYERS.slice(0, -1).map((name, i) => ({
  name: `layer-${name}`,
  comment: `page/${name} may not import a layer above it (${LAYERS.slice(i + 1).join(', ')})`,
  severity: 'error',
  from: { path: folder(name), pathNot: '\\.test\\.tsx?$|\\.test-util\\.ts$' },
  to: { path: LAYERS.slice(i + 1).map(folder) },
}));

module.exports = {
  forbidden: [
    ...layerRules,
    {
      name: 'no-circular',
      comment: 'files may not import each other in a circle',
      severity: 'error',
      from: { path: '^page/' },
      to: { circular: true },
    },
    {
      name: 'not-to-unresolvable',
      severity: 'error',
      from: { path: '^page/' },
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
  },
};
