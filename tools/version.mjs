// The one version source: VERSION plus the short source revision.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');

export function buildVersion() {
  const packageVersion = readFileSync(join(ROOT, 'VERSION'), 'utf8').trim();
  let commit = process.env.MIRAVEL_REVISION || '';
  if (!/^[0-9a-f]{7}$/.test(commit)) {
    try {
      commit = execFileSync('git', ['rev-parse', '--short=7', 'HEAD'], {
        cwd: ROOT,
        stdio: ['ignore', 'pipe', 'ignore'],
      })
        .toString()
        .trim();
    } catch {
      commit = '';
    }
  }
  if (!/^[0-9a-f]{7}$/.test(commit)) commit = '0000000';
  return { version: `v${packageVersion}+${commit}`, packageVersion, commit };
}
