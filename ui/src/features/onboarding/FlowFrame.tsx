// Frame shared by the onboarding cards: a back control, the title and the
// lead line, then the screen's own content.

import { ArrowLeft } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { Banner } from '../../components/Feedback';
import './onboarding.css';

export interface FlowFrameProps {
  title: string;
  lead?: ReactNode;
  /** Header line above the title (e.g. "Watch Address"). */
  header?: string;
  onBack?: () => void;
  backLabel?: string;
  /** A failure of a vault step, shown until the next attempt. */
  alert?: string | null;
  children: ReactNode;
  titleId?: string;
}

export function FlowFrame({ title, lead, header, onBack, backLabel = 'Back', alert, children, titleId = 'flow-title' }: FlowFrameProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  const section = useRef<HTMLElement>(null);
  // Focus starts on the title so screen readers announce the new step,
  // unless the screen already put it in its first field.
  useEffect(() => {
    if (!section.current?.contains(document.activeElement)) heading.current?.focus({ preventScroll: true });
  }, []);
  return (
    <section className="ob-card" aria-labelledby={titleId} ref={section}>
      {(onBack || header) && (
        <div className="ob-topbar">
          {onBack && (
            <button type="button" className="btn btn-ghost btn-sm ob-back" onClick={onBack} aria-label={backLabel}>
              <ArrowLeft size={16} aria-hidden />
              <span>Back</span>
            </button>
          )}
          {header && <span className="ob-header">{header}</span>}
        </div>
      )}
      <div className="ob-heading">
        <h1 id={titleId} ref={heading} tabIndex={-1}>
          {title}
        </h1>
        {lead && <p className="muted">{lead}</p>}
      </div>
      {alert && <Banner tone="danger">{alert}</Banner>}
      {children}
    </section>
  );
}
