import { beforeEach, describe, expect, it } from 'vitest';
import { HISTORY_LIMIT, ROUTES, useRouter, type RouteName } from './router';

const state = () => useRouter.getState();

beforeEach(() => state().reset());

describe('router', () => {
  it('starts at welcome with no history', () => {
    expect(state()).toMatchObject({ currentRoute: 'welcome', previousRoute: null, routeData: null, history: [] });
  });

  it('navigate records the previous route, the data and the history', () => {
    state().navigate('dashboard');
    state().navigate('send', { recipients: [] });
    expect(state()).toMatchObject({
      currentRoute: 'send',
      previousRoute: 'dashboard',
      routeData: { recipients: [] },
      history: ['welcome', 'dashboard'],
    });
  });

  it.each([
    [10, ['welcome', ...ROUTES.slice(1, 10)]],
    [11, ROUTES.slice(1, 11)],
    [15, ROUTES.slice(5, 15)],
  ])('after %i navigations history keeps the last ten entries', (n, expected) => {
    for (let i = 1; i <= n; i += 1) state().navigate(ROUTES[i % ROUTES.length] as RouteName);
    expect(state().history).toHaveLength(HISTORY_LIMIT);
    expect(state().history).toEqual(expected);
  });

  it('back pops the last entry and keeps the route data', () => {
    state().navigate('dashboard');
    state().navigate('transaction-details', { txId: 'abc' });
    state().back();
    expect(state()).toMatchObject({
      currentRoute: 'dashboard',
      previousRoute: 'transaction-details',
      routeData: { txId: 'abc' },
      history: ['welcome'],
    });
  });

  it('back with an empty history changes nothing', () => {
    const before = state();
    state().back();
    expect(state()).toBe(before);
  });

  it('back to an empty entry lands on welcome', () => {
    useRouter.setState({ currentRoute: 'send', history: [''] });
    state().goBack();
    expect(state().currentRoute).toBe('welcome');
  });

  it('reset returns to the initial state', () => {
    state().navigate('dashboard', 1);
    state().reset();
    expect(state()).toMatchObject({ currentRoute: 'welcome', previousRoute: null, routeData: null, history: [] });
  });
});
