// Stand-ins for screens not built yet: each shows its route's title. The
// route table points at these until the real screen replaces its entry.

import type { ScreenProps } from './screen-props';

export function makePlaceholder(title: string) {
  function Placeholder({ route }: ScreenProps) {
    return (
      <section className="screen-placeholder" aria-labelledby={`screen-title-${route}`}>
        <h1 id={`screen-title-${route}`}>{title}</h1>
      </section>
    );
  }
  Placeholder.displayName = `Placeholder(${title})`;
  return Placeholder;
}

export const WelcomeScreen = makePlaceholder('Welcome to Pellacor');
export const SeedPhraseScreen = makePlaceholder('Your recovery phrase');
export const ConfirmSeedScreen = makePlaceholder('Confirm your recovery phrase');
export const PasswordCreationScreen = makePlaceholder('Create a password');
export const PasswordCreationImportScreen = makePlaceholder('Create a password');
export const WalletCreatedScreen = makePlaceholder('Wallet created');
export const WalletImportedScreen = makePlaceholder('Wallet imported');
export const DashboardScreen = makePlaceholder('Overview');
export const WalletManagementScreen = makePlaceholder('Manage wallets');
export const SendScreen = makePlaceholder('Send');
export const JamScreen = makePlaceholder('Sign transaction');
export const ReceiveScreen = makePlaceholder('Receive');
export const HistoryScreen = makePlaceholder('Activity');
export const SettingsScreen = makePlaceholder('Settings');
export const ImportWalletScreen = makePlaceholder('Import a wallet');
export const ImportWatchOnlyScreen = makePlaceholder('Watch an address');
export const HardwareWalletScreen = makePlaceholder('Connect a hardware wallet');
export const AddressBookScreen = makePlaceholder('Address Book');
export const LockScreen = makePlaceholder('Wallet Locked');
export const TransactionDetailsScreen = makePlaceholder('Transaction details');
export const DeveloperPanel = makePlaceholder('Developer panel');
