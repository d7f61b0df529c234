/** The plain text body: the node's text, or a field while editing. */
import type { CSSProperties } from 'react';
import { nodeOwnText } from '../../document/text';
import type { NodeBodyProps } from './types';

/** The data field a text kind edits in its body. */
export const textFieldOf = (type: string): string =>
  type === 'llm' ? 'instruction' : type === 'combine' || type === 'batch' ? 'extra' : 'text';

export function TextBody({ node, editing, entry, style }: NodeBodyProps & { style?: CSSProperties }) {
  const text = nodeOwnText(node);
  const field = textFieldOf(node.type);
  const value = node.data[field];
  return (
    <div className="qvu-node-body qvu-lod-full" style={style}>
      {editing ? (
        <textarea
          className="qvu-node-textarea"
          autoFocus
          value={typeof value === 'string' ? value : ''}
          onChange={(e) => entry?.textInput?.(node, field, e.target.value)}
          onBlur={() => entry?.textDone?.(node)}
        />
      ) : text ? (
        <div className="qvu-node-text">{text.length > 400 ? text.slice(0, 400) + '…' : text}</div>
      ) : null}
    </div>
  );
}
