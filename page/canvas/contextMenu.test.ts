import { describe, expect, it, vi } from 'vitest';
import { pluginTypeId, registerNodeType } from '../document/kinds';
import type { CanvasActions } from './actions';
import { contextMenuItems } from './contextMenu';

describe('context menu plugin items', () => {
  it('add a plugin kind by the variant it was registered from, not by its slugged type id', () => {
    registerNodeType({ id: pluginTypeId('Acme', 'Big Grid'), title: '大网格', variant: 'Big Grid' });
    const addPluginNode = vi.fn();
    const actions = new Proxy({ addPluginNode } as Record<string, unknown>, {
      get: (t, k: string) => t[k] ?? (() => false),
    }) as unknown as CanvasActions;
    const items = contextMenuItems({
      world: { x: 500, y: 300 },
      node: null,
      selection: [],
      groups: [],
      devTools: false,
      actions,
      rename: vi.fn(),
      restoreOriginal: vi.fn(),
    });
    items.find((i) => i.label === '大网格')?.run?.();
    expect(addPluginNode).toHaveBeenCalledWith('Big Grid', 368, 280);
  });
});
