// The crash log and the diagnostics export in real Chromium.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { newContext, openApp, type Served, useWebRig } from './fixture';

let served: Served;
let browser: Browser;

useWebRig((s, b) => {
  served = s;
  browser = b;
});

const crash = (page: Page) =>
  page.evaluate(() => {
    const log = (globalThis as any).QVUCrashLog;
    return {
      entries: log.entries(),
      breadcrumbs: log.breadcrumbs(),
      stored: JSON.parse(localStorage.getItem('qvu_crash_log') || '[]'),
    };
  });

describe('crash log', () => {
  it('keeps 20 entries, dropping the oldest, and survives a reload', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    await page.evaluate(() => {
      const log = (globalThis as any).QVUCrashLog;
      for (let i = 1; i <= 21; i++) log.record('save-fail', { scope: 'test', message: 'entry ' + i });
      log.breadcrumb('board-load', 'b1');
    });
    const before = await crash(page);
    expect(before.entries.map((e: any) => e.message)).toEqual(Array.from({ length: 20 }, (_, i) => 'entry ' + (i + 2)));
    expect(before.stored).toEqual(before.entries);
    await page.reload();
    await page.waitForFunction(() => 'QVUDesktop' in globalThis);
    const after = await crash(page);
    expect(after.entries).toEqual(before.entries);
    expect(after.breadcrumbs.map((b: any) => b.detail)).toEqual(['b1']);
    await ctx.close();
  });

  it('records uncaught errors and rejections, but not cancelled ones; a failed image leaves a breadcrumb', async () => {
    const ctx = await newContext(browser);
    const page = await openApp(ctx, served.url);
    await page.evaluate(async () => {
      const later = (f: () => void) => setTimeout(f, 0);
      later(() => {
        throw new Error('kaboom');
      });
      later(() => {
        Promise.reject(new Error('Request was CANCELLED by user'));
      });
      later(() => {
        Promise.reject(new DOMException('The operation was aborted.', 'AbortError'));
      });
      later(() => {
        Promise.reject(new Error('生成已取消'));
      });
      later(() => {
        Promise.reject(new Error('upstream said no'));
      });
      const img = document.createElement('img');
      img.src = '/definitely-missing.png';
      document.body.appendChild(img);
      await new Promise((r) => {
        img.onerror = r;
      });
    });
    // The last rejection was queued after the cancelled ones: once it is in, they were all seen.
    await expect.poll(async () => (await crash(page)).entries.length).toBe(2);
    const { entries, breadcrumbs } = await crash(page);
    expect(entries.map((e: any) => [e.kind, e.scope, e.message])).toEqual([
      ['error', 'window.onerror', 'Uncaught Error: kaboom'],
      ['rejection', 'unhandledrejection', 'upstream said no'],
    ]);
    expect(entries[0].stack).toContain('kaboom');
    expect(entries[0].version).toMatch(/^v\d/);
    expect(breadcrumbs).toEqual([
      expect.objectContaining({ kind: 'resource-error', detail: `img ${served.url}/definitely-missing.png` }),
    ]);
    await ctx.close();
  });
});

describe('diagnostics export', () => {
  it('carries no planted key or prompt, in storage or in the exported file', async () => {
    const KEY = 'PLANTED-fake-key-7f3a9c21';
    const PROMPT = '雪地里的红狐狸 planted prompt';
    const ctx = await newContext(browser);
    await ctx.addInitScript(
      ([key, prompt]) => {
        localStorage.setItem(
          'qvu_web_cfg',
          JSON.stringify({ services: [{ name: 's', baseUrl: 'https://img.example', apiKey: key }] }),
        );
        localStorage.setItem('qvu_web_prompts', JSON.stringify([{ id: 'p1', name: '狐狸', text: prompt, group: '' }]));
      },
      [KEY, PROMPT],
    );
    const page = await openApp(ctx, served.url, `/?key=${KEY}`);
    await page.evaluate(
      async ([key, prompt]) => {
        const q = `key=${encodeURIComponent(key)}&prompt=${encodeURIComponent(prompt)}`;
        setTimeout(() => {
          throw new Error(`401 for ${key} while drawing "${prompt}"`);
        }, 0);
        setTimeout(() => {
          Promise.reject(new Error(`https://img.example/v1?${q} failed`));
        }, 0);
        const img = document.createElement('img');
        img.src = `/missing.png?${q}`;
        document.body.appendChild(img);
        await new Promise((r) => {
          img.onerror = r;
        });
        const log = (globalThis as any).QVUCrashLog;
        log.breadcrumb('gen-submit', `prompt=${prompt} key=${key}`);
        await new Promise((r) => setTimeout(r, 0));
        log.record('save-fail', {
          message: 'inline image data:image/png;base64,' + 'A'.repeat(5000),
          extra: { prompt },
        });
      },
      [KEY, PROMPT],
    );
    const stored = await page.evaluate(() =>
      ['qvu_crash_log', 'qvu_diag_breadcrumbs'].map((k) => localStorage.getItem(k)).join('\n'),
    );
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(() => (globalThis as any).QVURuntimeDiagnostics.exportFile({ version: 'v-test' })),
    ]);
    expect(download.suggestedFilename()).toMatch(/^tavun-diagnostics-\d{4}-\d{2}-\d{2}\.json$/);
    const file = readFileSync((await download.path())!, 'utf8');
    const report = JSON.parse(file);
    // The records are there, only scrubbed.
    expect(report.crash.entries.map((e: any) => e.kind).sort()).toEqual(['error', 'rejection', 'save-fail']);
    expect(report.crash.breadcrumbs.map((b: any) => b.kind).sort()).toEqual(['gen-submit', 'resource-error']);
    expect(report.crash.entries.find((e: any) => e.kind === 'save-fail').message).toMatch(
      /^inline image data:image\/png \(\d+ chars\)$/,
    );
    for (const text of [stored, file]) {
      for (const secret of [KEY, PROMPT, encodeURIComponent(KEY), encodeURIComponent(PROMPT), 'A'.repeat(100)]) {
        expect(text).not.toContain(secret);
      }
    }
    await ctx.close();
  });
});
