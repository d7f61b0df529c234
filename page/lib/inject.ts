/** Dependency record handed to a module's `create`/`inject`. */
export type Deps = Record<string, unknown>;

/**
 * Checks that every named dependency is present and returns the record typed.
 * Missing ones fail at wiring time, not on first use deep inside a feature.
 */
export function requireDeps<T extends object>(
  moduleName: string,
  deps: Partial<T> | null | undefined,
  names: readonly (keyof T & string)[],
): T {
  const rec = (deps ?? {}) as Partial<T>;
  for (const name of names) {
    if (rec[name] === undefined || rec[name] === null) {
      throw new Error(`${moduleName} 缺少注入依赖: ${name}`);
    }
  }
  return rec as T;
}

/**
 * Looks up a function on a module that may not be wired yet. A missing one
 * becomes a function that fails loudly with the area and the function name.
 */
export function moduleFn<F extends (...args: never[]) => unknown>(area: string, mod: unknown, fnName: string): F {
  const fn = mod && typeof mod === 'object' ? (mod as Record<string, unknown>)[fnName] : undefined;
  if (typeof fn === 'function') return fn.bind(mod) as F;
  return ((): never => {
    throw new Error(`[qvu][${area}] 模块未就绪: ${fnName}`);
  }) as unknown as F;
}
