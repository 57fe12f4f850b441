// An on/off switch: the accessible switch primitive dressed by our tokens.
// Space and Enter toggle it; the label is its accessible name.

import * as RadixSwitch from '@radix-ui/react-switch';

export interface SwitchProps {
  checked: boolean;
  label: string;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  id?: string;
  /** id of an element that describes the switch further */
  describedBy?: string;
}

export function Switch({ checked, label, onCheckedChange, disabled, id, describedBy }: SwitchProps) {
  return (
    <RadixSwitch.Root
      id={id}
      className="switch"
      checked={checked}
      disabled={disabled}
      aria-label={label}
      aria-describedby={describedBy}
      onCheckedChange={onCheckedChange}
    >
      <RadixSwitch.Thumb className="switch-thumb" />
    </RadixSwitch.Root>
  );
}
