// Route table: which screen each route shows, and its title.

import type { ComponentType } from 'react';
import type { RouteName } from '../state/router';
import type { ScreenProps } from './screen-props';
import * as P from './placeholders';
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
  welcome: { title: 'Welcome', component: P.WelcomeScreen },
  'seed-phrase': { title: 'Recovery phrase', component: P.SeedPhraseScreen },
  'confirm-seed': { title: 'Confirm recovery phrase', component: P.ConfirmSeedScreen },
  'password-creation': { title: 'Create password', component: P.PasswordCreationScreen },
  'password-creation-import': { title: 'Create password', component: P.PasswordCreationImportScreen },
  'wallet-created': { title: 'Wallet created', component: P.WalletCreatedScreen },
  'wallet-imported': { title: 'Wallet imported', component: P.WalletImportedScreen },
  dashboard: { title: 'Overview', component: P.DashboardScreen },
  'wallet-management': { title: 'Manage wallets', component: P.WalletManagementScreen },
  send: { title: 'Send', component: SendScreen },
  jam: { title: 'Sign transaction', component: P.JamScreen },
  receive: { title: 'Receive', component: ReceiveScreen },
  history: { title: 'Activity', component: HistoryScreen },
  settings: { title: 'Settings', component: P.SettingsScreen },
  'import-wallet': { title: 'Import wallet', component: P.ImportWalletScreen },
  'import-watch-only': { title: 'Watch-only wallet', component: P.ImportWatchOnlyScreen },
  'hardware-wallet': { title: 'Hardware wallet', component: P.HardwareWalletScreen },
  'address-book': { title: 'Contacts', component: AddressBookScreen },
  'lock-screen': { title: 'Wallet locked', component: P.LockScreen },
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
