import { AlertTriangle, CheckCircle2, Info, XCircle } from 'lucide-react';
import type { ReactNode } from 'react';

export function Spinner({ size = 'md', label }: { size?: 'sm' | 'md' | 'lg'; label?: string }) {
  return (
    <span className={`spinner spinner-${size}`} role={label ? 'status' : undefined} aria-label={label}>
      <span aria-hidden className="spinner-ring" />
    </span>
  );
}

/** A placeholder block that keeps the layout while data loads. */
export function Skeleton({ width = 'full', height = 'md' }: { width?: 'full' | 'half' | 'third'; height?: 'sm' | 'md' | 'lg' }) {
  return <span aria-hidden className={`skeleton skeleton-w-${width} skeleton-h-${height}`} />;
}

export type Tone = 'info' | 'success' | 'warning' | 'danger';

const TONE_ICON: Record<Tone, ReactNode> = {
  info: <Info size={16} aria-hidden />,
  success: <CheckCircle2 size={16} aria-hidden />,
  warning: <AlertTriangle size={16} aria-hidden />,
  danger: <XCircle size={16} aria-hidden />,
};

/** An inline message. Errors and warnings are announced at once. */
export function Banner({ tone = 'info', title, children, action }: { tone?: Tone; title?: ReactNode; children?: ReactNode; action?: ReactNode }) {
  const urgent = tone === 'danger' || tone === 'warning';
  return (
    <div className={`banner banner-${tone}`} role={urgent ? 'alert' : 'status'}>
      <span className="banner-icon">{TONE_ICON[tone]}</span>
      <div className="banner-body">
        {title && <strong>{title}</strong>}
        {children && <div>{children}</div>}
      </div>
      {action}
    </div>
  );
}

export function EmptyState({ icon, title, children, action }: { icon?: ReactNode; title: ReactNode; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state">
      {icon && <span className="empty-state-icon">{icon}</span>}
      <p className="empty-state-title">{title}</p>
      {children && <p className="muted">{children}</p>}
      {action}
    </div>
  );
}

/** Small coloured label, e.g. a transaction status. */
export function Badge({ tone = 'info', children }: { tone?: Tone | 'neutral'; children: ReactNode }) {
  return <span className={`badge badge-${tone}`}>{children}</span>;
}

/** Step progress for multi-screen flows (onboarding). */
export function ProgressSteps({ current, total, label }: { current: number; total: number; label?: string }) {
  const clamped = Math.max(0, Math.min(current, total));
  return (
    <div
      className="progress-steps"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={total}
      aria-valuenow={clamped}
      aria-label={label ?? 'Progress'}
    >
      {Array.from({ length: total }, (_, i) => (
        <span key={i} className={['progress-step', i < clamped ? 'progress-step-done' : ''].join(' ')} />
      ))}
    </div>
  );
}
