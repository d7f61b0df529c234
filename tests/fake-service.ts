// Test-rig helper: the fake image service (tools/fake-image-service.mjs) in the test's own process.
import { createFakeImageService, type FakeImageService } from '../tools/fake-image-service.mjs';

export type { FakeImageService, FakeRequest, FakeRule } from '../tools/fake-image-service.mjs';

/** Starts the service on a free loopback port; `stop` closes it and every open connection. */
export async function startFakeService(
  opts: Parameters<typeof createFakeImageService>[0] = {},
): Promise<FakeImageService & { base: string; at(prefix: string): string; stop(): Promise<void> }> {
  const svc = createFakeImageService(opts);
  const base = await svc.listen(0);
  return Object.assign(svc, {
    base,
    /** The address of a service that behaves as the prefix words say ('' for a working one). */
    at: (words: string) => (words ? `${base}/x/${words}/v1` : `${base}/v1`),
    stop: () => svc.close(),
  });
}
