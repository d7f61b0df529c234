export interface FakeRequest {
  id: number;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}
export interface FakeBehaviour {
  status?: number;
  error?: string;
  delay?: number;
  hold?: boolean;
  drop?: boolean;
  cors?: boolean;
  b64?: boolean;
  empty?: boolean;
  smaller?: boolean;
  models404?: boolean;
}
export interface FakeRule extends FakeBehaviour {
  match?: { method?: string; path?: string };
  times?: number;
}
export interface FakeImageService {
  readonly requests: FakeRequest[];
  readonly url: string;
  listen(port?: number, host?: string): Promise<string>;
  script(rule: FakeRule): void;
  release(): number;
  heldCount(): number;
  /** The most generation requests in flight at once since the last reset. */
  maxInFlight(): number;
  reset(): void;
  close(): Promise<void>;
}
export const FAKE_MODELS: string[];
export function makePng(w: number, h: number): Buffer;
export function makeJpeg(w: number, h: number, seed?: number): Buffer;
export function parsePrefix(path: string): { behaviour: FakeBehaviour; rest: string; prefix: string };
export function createFakeImageService(opts?: {
  https?: { key: string | Buffer; cert: string | Buffer };
  /** With `https`: HTTP/2 (HTTP/1.1 still answered). */
  http2?: boolean;
  /** Seconds a browser may keep a CORS preflight answer; 0 by default. */
  preflightMaxAge?: number;
}): FakeImageService;
export function testCertificates(dir: string): {
  caCert: string;
  key: string;
  cert: string;
  read(): { key: Buffer; cert: Buffer };
};
