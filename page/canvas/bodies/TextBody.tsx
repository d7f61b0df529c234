/** The plain text body: the node's text field, for kinds whose own body has not arrived. */
import type { CSSProperties } from 'react';
import { BodyTextArea } from './BodyTextArea';
import type { NodeBodyProps } from './types';

/** The data field a text kind edits in its body. */
export const textFieldOf = (type: string): string =>
  type === 'llm' ? 'instruction' : type === 'combine' || type === 'batch' ? 'extra' : 'text';

export function TextBody({ node, editing, entry, style }: NodeBodyProps & { style?: CSSProperties }) {
  return (
    <div className="qvu-node-body qvu-lod-full" style={style}>
      <BodyTextArea node={node} field={textFieldOf(node.type)} editing={editing} entry={entry} />
    </div>
  );
}
