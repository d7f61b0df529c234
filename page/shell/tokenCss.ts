/**
 * The design-token file as CSS custom properties: light values on the root,
 * dark values under the dark-theme class. The build puts this ahead of the
 * style sheet, so the first frame already has every variable of its theme.
 */

type Json = Record<string, unknown>;
const DARK = 'com.tavun.dark';

/** The variable name of a token path: colour and layout tokens by their own name, font sizes as `font-…`. */
export function tokenVar(path: readonly string[]): string {
  let p = [...path];
  if (p[0] === 'color' || p[0] === 'layout' || p[0] === 'component') p = p.slice(1);
  if (p[0] === 'font' && p[1] === 'size') p = ['font', ...p.slice(2)];
  return `--qvu-${p.join('-')}`;
}

const isToken = (v: unknown): v is Json => !!v && typeof v === 'object' && '$value' in (v as Json);

/** Every token with its light and dark value, in file order. */
export function flattenTokens(doc: Json): { name: string; light: string; dark: string }[] {
  const out: { name: string; light: string; dark: string }[] = [];
  const walk = (node: Json, path: string[]) => {
    for (const [k, v] of Object.entries(node)) {
      if (k.startsWith('$') || !v || typeof v !== 'object') continue;
      if (isToken(v)) {
        const light = String(v.$value);
        const ext = (v.$extensions as Json | undefined)?.[DARK] as Json | undefined;
        out.push({ name: tokenVar([...path, k]), light, dark: ext && '$value' in ext ? String(ext.$value) : light });
      } else walk(v as Json, [...path, k]);
    }
  };
  walk(doc, []);
  return out;
}

export function tokensCss(doc: Json): string {
  const all = flattenTokens(doc);
  const decl = (pairs: [string, string][]) => pairs.map(([n, v]) => `  ${n}: ${v};`).join('\n');
  const light = decl(all.map((t) => [t.name, t.light]));
  const dark = decl(all.filter((t) => t.dark !== t.light).map((t) => [t.name, t.dark]));
  return `/* generated from tokens.json */\n:root {\n${light}\n  color-scheme: light;\n}\n:root.theme-dark {\n${dark}\n  color-scheme: dark;\n}\n`;
}
