/**
 * QVURuntimeLifecycle: ties listeners, timers, abort controllers and object
 * URLs to one lifetime so a single `dispose` releases them all. Anything added
 * after disposal is released at once instead of leaking.
 */

export interface LifecycleOptions {
  onDispose?: () => void;
}

export interface LifecycleSnapshot {
  disposed: boolean;
  disposers: number;
  objectUrls: number;
  added: number;
  removed: number;
  errors: number;
}

type Disposer = () => void;

const revoke = (url: string): void => {
  try {
    URL.revokeObjectURL(url);
  } catch {
    /* nothing to free */
  }
};

export function createLifecycle(options: LifecycleOptions = {}) {
  let disposers: Disposer[] = [];
  const urls = new Set<string>();
  let disposed = false;
  let added = 0;
  let removed = 0;
  let errors = 0;

  const run = (fn: Disposer): void => {
    removed += 1;
    try {
      fn();
    } catch {
      errors += 1;
    }
  };

  function addDisposer(fn: Disposer): () => void {
    if (typeof fn !== 'function') return () => {};
    added += 1;
    if (disposed) {
      run(fn);
      return () => {};
    }
    let done = false;
    const once: Disposer = () => {
      if (done) return;
      done = true;
      fn();
    };
    disposers.push(once);
    return () => {
      if (done) return;
      disposers = disposers.filter((d) => d !== once);
      run(once);
    };
  }

  function addEvent(
    target: EventTarget | null | undefined,
    type: string,
    handler: EventListenerOrEventListenerObject,
    opts?: boolean | AddEventListenerOptions,
  ): () => void {
    if (!target || typeof target.addEventListener !== 'function') return () => {};
    try {
      target.addEventListener(type, handler, opts);
    } catch {
      errors += 1;
      return () => {};
    }
    return addDisposer(() => target.removeEventListener(type, handler, opts));
  }

  function addTimer(id: unknown, clear: (id: never) => void = clearTimeout as (id: never) => void): () => void {
    return addDisposer(() => clear(id as never));
  }

  function timeout(fn: () => void, ms: number): ReturnType<typeof setTimeout> {
    let remove: () => void = () => {};
    const id = setTimeout(() => {
      remove();
      try {
        fn();
      } catch {
        errors += 1;
      }
    }, ms);
    remove = addTimer(id);
    return id;
  }

  function interval(fn: () => void, ms: number): ReturnType<typeof setInterval> {
    const id = setInterval(() => {
      try {
        fn();
      } catch {
        errors += 1;
      }
    }, ms);
    addTimer(id, clearInterval as (id: never) => void);
    return id;
  }

  function addAbortController(c: AbortController | null | undefined): () => void {
    if (!c) return () => {};
    return addDisposer(() => c.abort());
  }

  function addObjectUrl(url: string): string {
    if (typeof url !== 'string' || !url) return url;
    if (disposed) revoke(url);
    else urls.add(url);
    return url;
  }

  function revokeObjectUrl(url: string): void {
    if (!urls.delete(url)) return;
    revoke(url);
  }

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    const list = disposers;
    disposers = [];
    for (let i = list.length - 1; i >= 0; i--) run(list[i]);
    for (const url of urls) revoke(url);
    urls.clear();
    try {
      options.onDispose?.();
    } catch {
      errors += 1;
    }
  }

  const snapshot = (): LifecycleSnapshot => ({
    disposed,
    disposers: disposers.length,
    objectUrls: urls.size,
    added,
    removed,
    errors,
  });

  return {
    addDisposer,
    addEvent,
    addTimer,
    timeout,
    interval,
    addAbortController,
    addObjectUrl,
    revokeObjectUrl,
    dispose,
    snapshot,
  };
}

export type Lifecycle = ReturnType<typeof createLifecycle>;

/** The page's own lifetime; its snapshot goes into the diagnostics report. */
export const QVURuntimeLifecycle: Lifecycle = Object.freeze(createLifecycle());

export const QVURuntimeLifecycleFactory = (options?: LifecycleOptions): Lifecycle =>
  Object.freeze(createLifecycle(options));
