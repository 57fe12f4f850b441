// Route table: which screen each route shows, and its title.

import type { ComponentType } from 'react';
import type { RouteName } from '../state/router';
import type { ScreenProps } from './screen-props';
import { DashboardScreen } from '../features/dashboard/DashboardScreen';
import { HardwareWalletScreen } from '../features/hardware/HardwareWalletScreen';
import { ConfirmSeedScreen } from '../features/onboarding/ConfirmSeedScreen';
import { ImportWalletScreen } from '../features/onboarding/ImportWalletScreen';
import { ImportWatchOnlyScreen } from '../features/onboarding/ImportWatchOnlyScreen';
import { PasswordCreationImportScreen, PasswordCreationScreen } from '../features/onboarding/PasswordCreationScreen';
import { SeedPhraseScreen } from '../features/onboarding/SeedPhraseScreen';
import { WalletCreatedScreen, WalletImportedScreen } from '../features/onboarding/SuccessScreens';
import { WelcomeScreen } from '../features/onboarding/WelcomeScreen';
import { LockScreen } from '../features/unlock/LockScreen';
import { SettingsScreen } from '../features/settings/SettingsScreen';
import { WalletManagementScreen } from '../features/wallets/WalletManagementScreen';
import { JamScreen } from '../features/sign/JamScreen';
import { SendScreen } from '../features/send/SendScreen';
import { ReceiveScreen } from '../features/receive/ReceiveScreen';
import { HistoryScreen } from '../features/history/HistoryScreen';
import { TransactionDetailsScreen } from '../features/history/TransactionDetailsScreen';
import { AddressBookScreen } from '../features/contacts/AddressBookScreen';

export interface RouteDefinition {
  title: string;
  component: ComponentType<ScreenProps>;
}

export const ROUTE_TABLE: Record<RouteName, RouteDefinition> = {
  welcome: { title: 'Welcome', component: WelcomeScreen },
  'seed-phrase': { title: 'Recovery phrase', component: SeedPhraseScreen },
  'confirm-seed': { title: 'Confirm recovery phrase', component: ConfirmSeedScreen },
  'password-creation': { title: 'Create password', component: PasswordCreationScreen },
  'password-creation-import': { title: 'Create password', component: PasswordCreationImportScreen },
  'wallet-created': { title: 'Wallet created', component: WalletCreatedScreen },
  'wallet-imported': { title: 'Wallet imported', component: WalletImportedScreen },
  dashboard: { title: 'Overview', component: DashboardScreen },
  'wallet-management': { title: 'Manage wallets', component: WalletManagementScreen },
  send: { title: 'Send', component: SendScreen },
  jam: { title: 'Sign transaction', component: JamScreen },
  receive: { title: 'Receive', component: ReceiveScreen },
  history: { title: 'Activity', component: HistoryScreen },
  settings: { title: 'Settings', component: SettingsScreen },
  'import-wallet': { title: 'Import wallet', component: ImportWalletScreen },
  'import-watch-only': { title: 'Watch-only wallet', component: ImportWatchOnlyScreen },
  'hardware-wallet': { title: 'Hardware wallet', component: HardwareWalletScreen },
  'address-book': { title: 'Contacts', component: AddressBookScreen },
  'lock-screen': { title: 'Wallet locked', component: LockScreen },
  'transaction-details': { title: 'Transaction details', component: TransactionDetailsScreen },
};

/** Sidebar navigation, in order. */
export const NAV_ITEMS: { label: string; route: RouteName }[] = [
  { label: 'Overview', route: 'dashboard' },
  { label: 'Send', route: 'send' },
  { label: 'Receive', route: 'receive' },
  { label: 'Activity', route: 'history' },
  { label: 'Contacts', route: 'address-book' },
  { label: 'Sign transaction', route: 'jam' },
];
