// The Preferences' local copies: the choices reach the native side once the saved state
// is read and whenever they change, "Forget local copies" deletes them at once, and the
// usage view lists the tokens this window saw.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import PreferencesTab from '../src/components/settings/PreferencesTab.svelte';
import { applyLocalCopies } from '../src/lib/memory/settings';
import * as S from '../src/lib/savedState';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';
import { resetStores } from './support/stores';

let velk: FakeVelk;
let stop: () => void = () => {};
beforeEach(() => {
  resetStores();
  velk = installFakeVelk({ LoadPageState: () => null });
});
afterEach(() => {
  stop();
  cleanup();
  velk.uninstall();
});

describe('local copies', () => {
  test('the choices reach the native side once read, then on every change', async () => {
    stop = applyLocalCopies();
    expect(velk.callsOf('SetLocalMemory')).toEqual([]); // nothing before the saved state is read
    velk.answer({ LoadPageState: () => ({ version: 1, preferences: { keepFor: '30d' } }) });
    await S.restoreSavedState(null);
    render(PreferencesTab);
    await fireEvent.change(screen.getByRole('combobox', { name: 'Keep local copies for' }), { target: { value: 'forever' } });
    await fireEvent.click(screen.getByRole('checkbox', { name: /Keep local copies/ }));
    expect(velk.callsOf('SetLocalMemory')).toEqual([[true, '30d'], [true, 'forever'], [false, 'forever']]);
    expect((screen.getByRole('combobox', { name: 'Keep local copies for' }) as HTMLSelectElement).disabled).toBe(true);
  });

  test('a saved choice that is no longer offered reads as the default', () => {
    expect(S.migrate({ preferences: { keepFor: '5y', keepLocalCopies: 'no' } }).preferences).toMatchObject({ keepFor: '1y', keepLocalCopies: true });
  });

  test('"Forget local copies" forgets at once and says so, or says why not', async () => {
    await S.restoreSavedState(null);
    render(PreferencesTab);
    await fireEvent.click(screen.getByRole('button', { name: 'Forget local copies' }));
    await screen.findByText('Local copies forgotten.');
    expect(velk.callsOf('ForgetLocalCopies')).toEqual([[]]);
    velk.answer({ ForgetLocalCopies: () => { throw new Error('forget local copies: busy'); } });
    await fireEvent.click(screen.getByRole('button', { name: 'Forget local copies' }));
    await screen.findByText('forget local copies: busy');
  });

  test('the usage view lists tokens by day and model, with their total', async () => {
    velk.answer({
      GetTokenUsage: () => [
        { day: '2026-12-17', model: 'm1', tokens_in: 1200, tokens_out: 80 },
        { day: '2026-12-16', model: '', tokens_in: 5, tokens_out: 1 },
        { day: 7, model: 'bad' } as never,
      ],
    });
    render(PreferencesTab);
    const usage = screen.getByTestId('usage');
    await waitFor(() => expect(usage.querySelectorAll('tbody tr')).toHaveLength(2));
    const cells = [...usage.querySelectorAll('tbody tr, tfoot tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(cells).toEqual([['2026-12-17', 'm1', '1,200', '80'], ['2026-12-16', '—', '5', '1'], ['Total', '1,205', '81']]);
    expect(within(usage).getByText(/as seen by this window/)).toBeTruthy();
  });
});
