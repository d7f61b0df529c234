/** An interface glyph drawn from the icon set's path data, so it never depends on an installed font. */
import { createElement } from 'react';
import type { IconNode } from 'lucide';

export function Icon({ node, size = 16 }: { node: IconNode; size?: number }) {
  return (
    <svg
      className="qvu-icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {node.map(([tag, attrs], i) => createElement(tag, { key: i, ...attrs }))}
    </svg>
  );
}
