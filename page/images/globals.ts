// Globals of page/images, published by the registry.
import { QVUImageBlobStore } from './blobStore';
import { QVUImageFileRef } from './fileRef';
import { QVUImageRefs } from './page';
import { QVUImageRemoteCache } from './remoteCache';

export const imagesGlobals = { QVUImageBlobStore, QVUImageFileRef, QVUImageRemoteCache, QVUImageRefs };
