/**
 * The in-page confirm dialog: one question, answered once, then removed.
 * Built without React so any layer's injected `confirm` can use it.
 */
export interface ConfirmOptions {
  title?: string;
  text?: string;
  okText?: string;
  cancelText?: string;
}

let serial = 0;

export function ask(opts: ConfirmOptions = {}): Promise<boolean> {
  if (typeof document === 'undefined' || !document.body) return Promise.resolve(false);
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'qvu-confirm-overlay';
    const box = document.createElement('div');
    box.className = 'qvu-confirm';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    const title = document.createElement('div');
    title.className = 'qvu-confirm-title';
    title.textContent = opts.title || '确认';
    const text = document.createElement('div');
    text.className = 'qvu-confirm-text';
    text.textContent = opts.text ?? '';
    const buttons = document.createElement('div');
    buttons.className = 'qvu-confirm-buttons';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = opts.cancelText || '取消';
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.className = 'qvu-confirm-ok';
    ok.textContent = opts.okText || '确定';
    buttons.append(cancel, ok);
    box.append(title, text, buttons);
    overlay.append(box);
    box.setAttribute('aria-labelledby', (title.id = `qvu-confirm-${++serial}`));

    let done = false;
    const answer = (v: boolean) => {
      if (done) return;
      done = true;
      window.removeEventListener('keydown', onKey, true);
      overlay.remove();
      resolve(v);
    };
    // Captured first and kept here: the canvas behind must not act on the same Enter or Escape.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        answer(e.key === 'Enter');
      }
    };
    overlay.addEventListener('pointerdown', (e) => {
      if (e.target === overlay) answer(false);
    });
    cancel.addEventListener('click', () => answer(false));
    ok.addEventListener('click', () => answer(true));
    window.addEventListener('keydown', onKey, true);
    document.body.append(overlay);
    ok.focus();
  });
}

/** The in-page dialog; kept under this name for the callers that used to fall back to the browser's own. */
export function askOrNative(text: string, options: Omit<ConfirmOptions, 'text'> = {}): Promise<boolean> {
  return ask({ ...options, text });
}

export const QVUUIConfirm = Object.freeze({ ask, askOrNative });
