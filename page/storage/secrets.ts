/** The stored texts diagnostics must never carry: configured service keys and prompt-library texts. */
import { LOCAL_KEYS } from './contract';
import { QVUStorageLocal } from './local';
import { PROMPT_FIELD, SECRET_FIELD, addSecretSource, fieldStrings, storedSecretSource } from '../runtime/redact';

const raw = (key: string) => () => {
  try {
    const v = QVUStorageLocal.getStore().rawGet(key, null);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
};

addSecretSource(storedSecretSource(raw(LOCAL_KEYS.config), (cfg) => fieldStrings(cfg, SECRET_FIELD)));
addSecretSource(storedSecretSource(raw(LOCAL_KEYS.prompts), (lib) => fieldStrings(lib, PROMPT_FIELD)));
