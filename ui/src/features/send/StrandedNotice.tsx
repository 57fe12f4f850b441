// Shown instead of the send button when a signed payment was recorded but its
// submission failed: it must be resubmitted, not signed again.

import { Button } from '../../components/Button';
import { Banner } from '../../components/Feedback';
import { useRouter } from '../../state/router';
import type { SendController } from './use-send';

export function StrandedNotice({ c }: { c: SendController }) {
  const p = c.stranded!;
  return (
    <Banner
      tone="warning"
      title="This payment was signed and saved as unconfirmed"
      action={
        <Button
          size="sm"
          variant="secondary"
          onClick={() => useRouter.getState().navigate('transaction-details', { ...p, status: 'pending', isPending: true, amount: p.totalAmount, type: 'sent', from: p.fromAddress, to: p.recipients[0]?.address })}
        >
          View transaction
        </Button>
      }
    >
      Its submission failed. Resubmit it from its details instead of sending again, so the recipient is not paid twice.
    </Banner>
  );
}

