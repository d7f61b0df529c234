// Globals of page/images, published by the registry.
import { QVUImageBlobStore } from './blobStore';
import { QVUImageCompress } from './compress';
import { QVUImageDisplayThumb, QVUImageThumbPick } from './thumbs';
import { QVUImageFileRef } from './fileRef';
import { QVUImageRefs } from './page';
import { QVUImageRemoteCache } from './remoteCache';

export const imagesGlobals = {
  QVUImageBlobStore,
  QVUImageCompress,
  QVUImageDisplayThumb,
  QVUImageThumbPick,
  QVUImageFileRef,
  QVUImageRemoteCache,
  QVUImageRefs,
};
