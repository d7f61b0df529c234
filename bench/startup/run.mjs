// Start-up benchmark: cold start to first painted frame and idle memory (PSS
// of the host plus its WebKit child processes), the desktop build against a
// bare WebKitGTK window, alternating runs in one session. Prints figures and
// ratios; asserts nothing.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');
const APP = join(ROOT, 'build/host/miravel');
const BARE = join(ROOT, 'build/host/bench_bare_window');
const RUNS = Number(process.env.RUNS || 5);
const IDLE_MS = Number(process.env.IDLE_MS || 4000);

function firstLine(p) {
  return new Promise((resolve, reject) => {
    let buf = '';
    p.stdout.on('data', (d) => {
      buf += d;
      const i = buf.indexOf('\n');
      if (i >= 0) resolve(buf.slice(0, i).trim());
    });
    p.once('exit', (c) => reject(new Error(`${p.spawnfile} exited ${c}`)));
  });
}

function children(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(d));
    } catch {
      /* gone */
    }
  }
  return out;
}

function tree(pid) {
  const all = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    all.push(p);
    stack.push(...children(p));
  }
  return all;
}

function treePssKiB(pids) {
  let total = 0;
  for (const p of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      /* gone */
    }
  }
  return total;
}

// WebKit's child processes outlive the host by a moment and may still write to
// the cache folder; wait until each has exited (or is only a zombie).
async function gone(pids) {
  const alive = (p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 100 && pids.some(alive); i++) await new Promise((r) => setTimeout(r, 50));
}

async function once(bin, env) {
  const home = mkdtempSync(join(tmpdir(), 'qvu-bench-'));
  const p = spawn(bin, [], {
    env: {
      ...env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'd'),
      XDG_CACHE_HOME: join(home, 'c'),
      XDG_CONFIG_HOME: join(home, 'f'),
      MIRAVEL_REPORT_FIRST_FRAME: '1',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const frameMs = await new Promise((resolve, reject) => {
    let buf = '';
    const t = setTimeout(() => reject(new Error(`${bin}: no first frame\n${buf}`)), 30_000);
    p.stderr.on('data', (d) => {
      buf += d;
      const m = /first-frame-ms ([\d.]+)/.exec(buf);
      if (m) {
        clearTimeout(t);
        resolve(Number(m[1]));
      }
    });
  });
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const pids = tree(p.pid);
  const pss = treePssKiB(pids);
  await new Promise((r) => {
    p.once('exit', r);
    p.kill('SIGTERM');
    setTimeout(() => p.kill('SIGKILL'), 3000);
  });
  await gone(pids);
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  return { frameMs, pssMiB: pss / 1024 };
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = ':' + (await firstLine(xvfb));
  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const bus = await firstLine(dbus);
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
  };
  const app = [];
  const bare = [];
  try {
    await once(BARE, env); // warm the file cache for both
    await once(APP, env);
    for (let i = 0; i < RUNS; i++) {
      bare.push(await once(BARE, env));
      app.push(await once(APP, env));
    }
  } finally {
    dbus.kill();
    xvfb.kill();
  }
  const row = (name, runs) => {
    const f = median(runs.map((r) => r.frameMs));
    const m = median(runs.map((r) => r.pssMiB));
    console.log(
      `${name.padEnd(14)} first frame ${f.toFixed(0).padStart(5)} ms   idle PSS ${m.toFixed(1).padStart(7)} MiB   (median of ${runs.length})`,
    );
    return { f, m };
  };
  console.log(
    `startup benchmark (${execFileSync('uname', ['-m']).toString().trim()}, Xvfb, ${RUNS} alternating runs, idle ${IDLE_MS} ms)`,
  );
  const a = row('desktop build', app);
  const b = row('bare window', bare);
  const rf = a.f / b.f;
  const rm = a.m / b.m;
  console.log(`ratio start-up ${rf.toFixed(3)} (goal <= 1.15)   memory ${rm.toFixed(3)} (goal <= 1.25)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
