import type { HTMLAttributes, ReactNode } from 'react';

export interface CardProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  tone?: 'default' | 'raised' | 'sunken';
}

/** A surface with an optional heading row. */
export function Card({ title, description, actions, tone = 'default', className, children, ...rest }: CardProps) {
  return (
    <section className={['card', `card-${tone}`, className ?? ''].join(' ')} {...rest}>
      {(title || actions) && (
        <header className="card-header">
          <div className="stack-sm">
            {title && <h2 className="card-title">{title}</h2>}
            {description && <p className="muted">{description}</p>}
          </div>
          {actions && <div className="row">{actions}</div>}
        </header>
      )}
      {children}
    </section>
  );
}

/** Label/value pairs in two columns; values align right. */
export function DetailList({ items }: { items: { label: ReactNode; value: ReactNode; key?: string }[] }) {
  return (
    <dl className="detail-list">
      {items.map((item, i) => (
        <div className="detail-row" key={item.key ?? i}>
          <dt>{item.label}</dt>
          <dd>{item.value}</dd>
        </div>
      ))}
    </dl>
  );
}
