/** The reference-transfer page: limits, the image host and its fields, compression. */
import { useState } from 'react';
import { isObj, str, type Obj } from '../../generation/configShape';
import { Group, Hint, Row, type PageProps } from './parts';
import { headersText, parseHeaders } from './services';

const sub = (o: Obj, k: string): Obj => (isObj(o[k]) ? (o[k] as Obj) : {});
const num = (v: string): number | string => (v === '' ? '' : Number(v));
const text = (v: unknown): string => (typeof v === 'number' ? String(v) : str(v));

export function TransferPage({ draft, update }: PageProps) {
  const it = draft.it;
  const host = sub(it, 'imageHost');
  const gh = sub(host, 'github');
  const gen = sub(host, 'generic');
  const auth = sub(gen, 'auth');
  const comp = sub(it, 'compression');
  const type = str(host.type) || 'imgbb';
  const [headers, setHeaders] = useState(() => headersText(gen.headers));
  const setIt = (fn: (it: Obj) => Obj) => update((d) => ({ ...d, it: fn(d.it) }));
  const setHost = (patch: Obj) => setIt((o) => ({ ...o, imageHost: { ...sub(o, 'imageHost'), ...patch } }));
  const setPart = (k: string, patch: Obj) =>
    setIt((o) => {
      const h = sub(o, 'imageHost');
      return { ...o, imageHost: { ...h, [k]: { ...sub(h, k), ...patch } } };
    });
  const setGh = (patch: Obj) => setPart('github', patch);
  const setGen = (patch: Obj) => setPart('generic', patch);
  const setComp = (patch: Obj) => setIt((o) => ({ ...o, compression: { ...sub(o, 'compression'), ...patch } }));
  const field = (label: string, value: unknown, on: (v: string) => void, password = false) => (
    <input
      className="qvu-set-input"
      aria-label={label}
      placeholder={label}
      type={password ? 'password' : 'text'}
      autoComplete="off"
      value={str(value)}
      onChange={(e) => on(e.target.value)}
    />
  );
  const masked = (v: unknown) => str(v).includes('•');
  return (
    <div className="qvu-set-page" data-page="img">
      <Group title="参考图">
        <Row label="参考图上限" title="单次参考图数量上限（接口默认 1-3，自定义接口可调大）">
          <input
            className="qvu-set-input narrow"
            type="number"
            min={1}
            max={12}
            aria-label="参考图上限"
            value={it.maxRefs === undefined ? 3 : text(it.maxRefs)}
            onChange={(e) => setIt((o) => ({ ...o, maxRefs: num(e.target.value) }))}
          />
          <span>张（接口默认 1-3）</span>
        </Row>
        <Hint>参考图统一按接口契约传输；需要公网链接时，可在图片节点使用“转在线链接”。</Hint>
      </Group>
      <Group title="在线图库">
        <Row label="在线图库">
          <select
            className="qvu-set-input"
            aria-label="在线图库"
            value={type}
            onChange={(e) => setHost({ type: e.target.value })}
          >
            <option value="imgbb">ImgBB（默认）</option>
            <option value="github">GitHub（辅助）</option>
            {type !== 'imgbb' && type !== 'github' ? <option value={type}>通用上传</option> : null}
          </select>
        </Row>
        {type === 'github' ? (
          <>
            <div className="qvu-set-inline wrap">
              {field('GitHub 用户名/组织', gh.owner, (v) => setGh({ owner: v }))}
              {field('仓库名', gh.repo, (v) => setGh({ repo: v }))}
              {field('目录（如 tmp-refs）', gh.dir, (v) => setGh({ dir: v }))}
              {field('分支', str(gh.branch) || 'main', (v) => setGh({ branch: v }))}
            </div>
            <input
              className="qvu-set-input wide"
              type="password"
              autoComplete="off"
              aria-label="GitHub Token"
              placeholder={
                masked(gh.token) ? `当前: ${str(gh.token)}（留空保持不变）` : 'GitHub Token（Contents 读写权限）'
              }
              value={masked(gh.token) ? '' : str(gh.token)}
              onChange={(e) => setGh({ token: e.target.value })}
            />
            <Row label={`保留时长（小时）：${Number(gh.retentionHours) || 24}`}>
              <input
                type="range"
                min={1}
                max={168}
                aria-label="保留时长（小时）"
                value={Number(gh.retentionHours) || 24}
                onChange={(e) => setGh({ retentionHours: Number(e.target.value) })}
              />
            </Row>
            <Hint>上传到仓库目录，超保留时长的参考图自动删除（git 历史中的 blob 残留属正常现象）</Hint>
          </>
        ) : type === 'imgbb' ? (
          <>
            <input
              className="qvu-set-input wide"
              type="password"
              autoComplete="off"
              aria-label="ImgBB API Key"
              placeholder={draft.imgbbMasked ? `当前: ${draft.imgbbMasked}（留空保持不变）` : '粘贴 ImgBB 免费 API Key'}
              value={draft.imgbbKey}
              onChange={(e) => update((d) => ({ ...d, imgbbKey: e.target.value }))}
            />
            <p className="qvu-set-warn">⚠️ ImgBB 上传的图片永久保留、无删除接口，注意隐私</p>
          </>
        ) : (
          <>
            <input
              className="qvu-set-input wide"
              aria-label="上传地址"
              placeholder="上传地址，如 https://img.example.com/api/upload"
              value={str(gen.uploadUrl)}
              onChange={(e) => setGen({ uploadUrl: e.target.value })}
            />
            <div className="qvu-set-inline wrap">
              <select
                className="qvu-set-input"
                aria-label="方法"
                value={str(gen.method) || 'POST'}
                onChange={(e) => setGen({ method: e.target.value })}
              >
                <option value="POST">POST</option>
                <option value="PUT">PUT</option>
              </select>
              <select
                className="qvu-set-input"
                aria-label="认证"
                value={str(auth.type) || 'none'}
                onChange={(e) => setGen({ auth: { ...auth, type: e.target.value } })}
              >
                <option value="none">认证：无</option>
                <option value="bearer">认证：Bearer</option>
                <option value="header">认证：自定义 Header</option>
                <option value="query">认证：URL Query</option>
              </select>
              {auth.type === 'header'
                ? field('Header 名（如 X-API-Key）', auth.headerName, (v) =>
                    setGen({ auth: { ...auth, headerName: v } }),
                  )
                : null}
              {auth.type === 'header'
                ? field('Header 值', auth.token, (v) => setGen({ auth: { ...auth, token: v } }), true)
                : null}
              {auth.type === 'query'
                ? field('Query 参数名（如 token）', auth.headerName, (v) =>
                    setGen({ auth: { ...auth, headerName: v } }),
                  )
                : null}
              {auth.type === 'query'
                ? field('Query 值', auth.token, (v) => setGen({ auth: { ...auth, token: v } }), true)
                : null}
              {auth.type === 'bearer'
                ? field('Bearer Token', auth.token, (v) => setGen({ auth: { ...auth, token: v } }), true)
                : null}
            </div>
            <div className="qvu-set-inline wrap">
              {field('文件字段名（如 image/file）', str(gen.fileField) || 'image', (v) => setGen({ fileField: v }))}
              {field('URL 提取：JSONPath（data.url）或 /正则/', gen.urlPath, (v) => setGen({ urlPath: v }))}
            </div>
            <textarea
              className="qvu-set-text"
              rows={3}
              aria-label="额外 Header"
              placeholder="额外 Header（每行 名字: 值，可空）"
              value={headers}
              onChange={(e) => {
                setHeaders(e.target.value);
                setGen({ headers: parseHeaders(e.target.value) });
              }}
            />
          </>
        )}
      </Group>
      <Group title="压缩">
        <div className="qvu-set-inline wrap">
          <label>
            <input
              type="checkbox"
              checked={comp.enabled !== false}
              onChange={(e) => setComp({ enabled: e.target.checked })}
            />{' '}
            启用
          </label>
          <label title="超过该大小(MB)才压缩">
            <input
              className="qvu-set-input narrow"
              type="number"
              min={1}
              value={text(comp.maxMB ?? 8)}
              onChange={(e) => setComp({ maxMB: num(e.target.value) })}
            />{' '}
            MB 起压
          </label>
          <label title="压缩后最长边像素">
            最长边 px{' '}
            <input
              className="qvu-set-input narrow"
              type="number"
              min={64}
              value={text(comp.maxEdge ?? 2048)}
              onChange={(e) => setComp({ maxEdge: num(e.target.value) })}
            />
          </label>
          <label title="JPEG 质量 0-1">
            质量{' '}
            <input
              className="qvu-set-input narrow"
              type="number"
              min={0.1}
              max={1}
              step={0.05}
              value={text(comp.quality ?? 0.9)}
              onChange={(e) => setComp({ quality: num(e.target.value) })}
            />
          </label>
          <select
            className="qvu-set-input"
            aria-label="压缩格式"
            value={str(comp.format) || 'keep'}
            onChange={(e) => setComp({ format: e.target.value })}
          >
            <option value="keep">保持原格式</option>
            <option value="jpeg">统一转 JPEG</option>
          </select>
        </div>
      </Group>
    </div>
  );
}
