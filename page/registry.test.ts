import { describe, expect, it } from 'vitest';
import { GLOBALS, publishGlobals } from './registry';
import { moduleFn, requireDeps } from './lib/inject';

describe('registry', () => {
  it('publishes every global frozen and read-only', () => {
    const target = {} as Record<string, unknown>;
    publishGlobals(target);
    const names = Object.keys(GLOBALS);
    expect(names).toContain('QVUDesktop');
    for (const name of names) {
      expect(name).toMatch(/^QVU[A-Z]/);
      expect(Object.isFrozen(target[name])).toBe(true);
      expect(() => {
        'use strict';
        target[name] = {};
      }).toThrow(TypeError);
    }
  });
});

describe('inject', () => {
  it('names the module and the first missing dependency', () => {
    expect(() => requireDeps<{ a: () => void; b: () => void }>('QVUThing', { a: () => {} }, ['a', 'b'])).toThrow(
      'QVUThing 缺少注入依赖: b',
    );
    expect(() => requireDeps('QVUThing', undefined, ['x'] as never)).toThrow('QVUThing 缺少注入依赖: x');
    const deps = { a: () => 1 };
    expect(requireDeps('QVUThing', deps, ['a'])).toBe(deps);
  });

  it('a missing module function fails with area and name', () => {
    expect(() => moduleFn('canvas', {}, 'commit')()).toThrow('[qvu][canvas] 模块未就绪: commit');
    expect(() => moduleFn('canvas', null, 'commit')()).toThrow('[qvu][canvas] 模块未就绪: commit');
    const mod = {
      n: 2,
      twice(this: { n: number }) {
        return this.n * 2;
      },
    };
    expect(moduleFn<() => number>('canvas', mod, 'twice')()).toBe(4);
  });
});
