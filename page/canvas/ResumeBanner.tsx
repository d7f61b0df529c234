/** The bar that offers the generation runs a restart interrupted. */
import { useSyncExternalStore } from 'react';
import { dropResume, resendable, resumeBannerText, resumeOffersView, resumeRuns, subscribeResumeOffers } from './runs';

export function ResumeBanner() {
  const list = useSyncExternalStore(subscribeResumeOffers, resumeOffersView);
  if (!list.length) return null;
  const t = resumeBannerText(list);
  // The button says it bills whenever pressing it sends anything again.
  const recoverable = list.some((o) => o.status === 'recoverable' || resendable(o) > 0);
  return (
    <div className="qvu-recovery-bar qvu-resume-bar" role="alert" data-testid="qvu-resume-runs">
      <span>{t.head}</span>
      <span className="qvu-recovery-note">
        {t.warn}
        {t.unknown}
      </span>
      {recoverable ? (
        <button type="button" title="重新提交未完成的生成请求（会再次计费）" onClick={() => void resumeRuns()}>
          ▶ 继续生成（再次计费）
        </button>
      ) : (
        <button type="button" title="结果未知的任务不会自动重提（避免重复计费）" onClick={() => void resumeRuns()}>
          知道了
        </button>
      )}
      <button type="button" title="取消这次续跑：未完成的张不再生成，不产生新费用" onClick={dropResume}>
        取消生成
      </button>
    </div>
  );
}
