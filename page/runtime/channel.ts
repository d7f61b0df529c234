/**
 * QVURuntimeChannel: a broadcast channel that never throws. Where the engine
 * has none, or after `close`, posting answers false and handlers stay silent.
 */

export interface ChannelSnapshot {
  name: string;
  supported: boolean;
  closed: boolean;
  handlers: number;
  /** Messages posted and received. */
  messages: number;
  errors: number;
}

export type ChannelHandler = (data: unknown, event: MessageEvent) => void;

type ChannelCtor = new (name: string) => BroadcastChannel;

function create(
  name: string,
  ctor: ChannelCtor | null | undefined = (globalThis as { BroadcastChannel?: ChannelCtor }).BroadcastChannel,
) {
  let bc: BroadcastChannel | null = null;
  if (typeof ctor === 'function') {
    try {
      bc = new ctor(String(name));
    } catch {
      bc = null;
    }
  }
  const supported = bc !== null;
  let closed = false;
  let handlers: ChannelHandler[] = [];
  let messages = 0;
  let errors = 0;

  if (bc) {
    bc.onmessage = (ev: MessageEvent) => {
      messages += 1;
      for (const h of handlers) {
        try {
          h(ev.data, ev);
        } catch {
          errors += 1;
        }
      }
    };
  }

  return {
    supported,
    post(message: unknown): boolean {
      if (!bc || closed) return false;
      try {
        bc.postMessage(message);
        messages += 1;
        return true;
      } catch {
        errors += 1;
        return false;
      }
    },
    add(handler: ChannelHandler): () => void {
      if (typeof handler !== 'function' || closed) return () => {};
      handlers = [...handlers, handler];
      return () => {
        handlers = handlers.filter((h) => h !== handler);
      };
    },
    close(): void {
      if (closed) return;
      closed = true;
      handlers = [];
      try {
        bc?.close();
      } catch {
        errors += 1;
      }
    },
    snapshot: (): ChannelSnapshot => ({
      name: String(name),
      supported,
      closed,
      handlers: handlers.length,
      messages,
      errors,
    }),
  };
}

export type RuntimeChannel = ReturnType<typeof create>;

export const QVURuntimeChannel = Object.freeze({ create });
