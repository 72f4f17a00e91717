import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import SettingsPanel from '../src/components/SettingsPanel.svelte';
import { installFakeVelk, type FakeVelk, type Handlers } from './support/fakeVelk';
import type {
  SettingsMemory, SettingsPolicy, SettingsProfileDetail, SettingsRoleOption,
} from '../src/lib/types';

const MEMORIES: SettingsMemory[] = [
  { id: 'm1', type: 'user', title: 't', content: 'Prefers tea.\nNo sugar.', created_at: 'c1', updated_at: '2026-01-02 10:00' },
  { id: 'm2', type: 'feedback', title: 't', content: '<b>bold</b><img src=x onerror=alert(1)>', created_at: 'c2', updated_at: '2026-01-03 11:00' },
];

function policy(id: string, match_type: string, repo_url = ''): SettingsPolicy {
  return { id, repo_url, tool_name: `tool-${id}`, match_type, match_pattern: 'make test', auto_approve: id === 'p1', created_at: '' };
}

const ROLES: SettingsRoleOption[] = [
  { role: 'planner', default_model: 'big', options: ['big', 'small'] },
  { role: 'coder', default_model: 'code-1', options: null },
];

const PROFILES: SettingsProfileDetail[] = [
  { id: 'pa', name: 'Balanced', overrides: { planner: 'small', ghost: 'gone-model' }, updated_at: '' },
  { id: 'pb', name: 'Plain', overrides: null, updated_at: '' },
];

// The machine may be busy with other work: waits end on their condition, not on the clock.
configure({ asyncUtilTimeout: 10_000 });

let velk: FakeVelk;
let onclose: ReturnType<typeof vi.fn<() => void>>;

function open(handlers: Handlers = {}) {
  velk.answer({
    ListMemories: () => structuredClone(MEMORIES),
    ListUserPolicy: () => [policy('p1', 'exact', 'https://forge.example/r.git'), policy('p2', 'glob'), policy('p3', 'prefix')],
    ListModelProfileDetails: () => structuredClone(PROFILES),
    GetUserActiveProfile: () => ({ profile_id: 'pa', name: 'Balanced' }),
    ListProfileOptions: () => structuredClone(ROLES),
    GetUserProfile: () => ({ display_name: 'Ada', timezone: 'Europe/Berlin' }),
    ...handlers,
  });
  onclose = vi.fn<() => void>();
  return render(SettingsPanel, { props: { onclose } });
}

async function showTab(label: string): Promise<void> {
  await fireEvent.click(screen.getByRole('tab', { name: label }));
}

/** A call whose answer the test releases, so it can look at the panel while busy. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const error = () => screen.queryByRole('alert')?.textContent ?? '';

beforeEach(() => { velk = installFakeVelk(); });
afterEach(() => { cleanup(); velk.uninstall(); });

describe('opening and closing', () => {
  test('every opening starts on Memories and loads them again', async () => {
    for (const round of [1, 2]) {
      const { unmount } = open();
      expect(screen.getByRole('tab', { name: 'Memories' }).getAttribute('aria-selected')).toBe('true');
      await screen.findByText(/Prefers tea/);
      expect(velk.callsOf('ListMemories')).toHaveLength(round);
      unmount();
    }
    expect(velk.calls.map((c) => c[0])).toEqual(['ListMemories', 'ListMemories']);
  });

  test.each([
    ['the backdrop', () => fireEvent.click(screen.getByTestId('settings-backdrop'))],
    ['the × button', () => fireEvent.click(screen.getByRole('button', { name: 'Close settings' }))],
    ['Escape on the dialog', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
  ])('closes through %s', async (_name, act) => {
    open();
    await act();
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  test('clicks inside do not close; other keys stay in the dialog while capture listeners still see them', async () => {
    open();
    await screen.findByText(/Prefers tea/);
    const seen: string[] = [];
    const capture = (e: KeyboardEvent) => seen.push(`capture ${e.key}`);
    const bubble = (e: KeyboardEvent) => seen.push(`bubble ${e.key}`);
    window.addEventListener('keydown', capture, true);
    window.addEventListener('keydown', bubble);
    try {
      await fireEvent.click(screen.getByRole('dialog'));
      await fireEvent.keyDown(screen.getByRole('textbox', { name: 'New memory' }), { key: 'a' });
      await fireEvent.keyDown(screen.getByRole('textbox', { name: 'New memory' }), { key: 'PageDown' });
    } finally {
      window.removeEventListener('keydown', capture, true);
      window.removeEventListener('keydown', bubble);
    }
    expect(onclose).not.toHaveBeenCalled();
    expect(seen).toEqual(['capture a', 'capture PageDown']);
  });

  test('Escape in a memory being edited closes the panel and drops the edited text', async () => {
    const first = open();
    await fireEvent.click((await screen.findAllByRole('button', { name: 'Edit' }))[0]);
    const box = screen.getByRole('textbox', { name: 'Memory content' });
    await fireEvent.input(box, { target: { value: 'unsaved words' } });
    await fireEvent.keyDown(box, { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
    first.unmount();
    open();
    await screen.findByText(/Prefers tea/);
    expect(screen.queryByText('unsaved words')).toBeNull();
    expect(screen.queryByRole('textbox', { name: 'Memory content' })).toBeNull();
    expect(velk.callsOf('UpdateMemory')).toEqual([]);
  });
});

describe('memories', () => {
  test('each memory shows its type as a chip, its date and its content as plain text with line breaks', async () => {
    open();
    const items = await screen.findAllByTestId('memory');
    expect(items.map((i) => i.querySelector('.chip')!.textContent)).toEqual(['USER', 'FEEDBACK']);
    expect(within(items[0]).getByText('2026-01-02 10:00')).toBeTruthy();
    expect(items[0].querySelector('p')!.textContent).toBe('Prefers tea.\nNo sugar.');
    expect(items[1].querySelector('p')!.textContent).toBe(MEMORIES[1].content);
    expect(items[1].querySelector('b, img')).toBeNull();
  });

  test.each([
    ['null', null],
    ['an empty list', []],
  ])('a service list that is %s shows "No memories yet."', async (_name, value) => {
    open({ ListMemories: () => value as unknown as SettingsMemory[] });
    await screen.findByText('No memories yet.');
    expect(error()).toBe('');
  });

  test('a blank memory cannot be added and makes no call', async () => {
    open();
    await screen.findByText(/Prefers tea/);
    const box = screen.getByRole('textbox', { name: 'New memory' });
    expect(box.getAttribute('placeholder')).toBe('Store a fact the agent should remember…');
    await fireEvent.input(box, { target: { value: '  \n\t ' } });
    expect((screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.submit(box.closest('form')!);
    expect(velk.callsOf('CreateMemory')).toEqual([]);
  });

  test('Add stores the trimmed content under the chosen type, empties the field and reloads', async () => {
    open({ CreateMemory: () => 'm3' });
    await screen.findByText(/Prefers tea/);
    const types = screen.getByRole('combobox', { name: 'Memory type' }) as HTMLSelectElement;
    expect([...types.options].map((o) => o.value)).toEqual(['user', 'feedback', 'reference']);
    expect(types.value).toBe('user');
    await fireEvent.change(types, { target: { value: 'reference' } });
    const box = screen.getByRole('textbox', { name: 'New memory' }) as HTMLTextAreaElement;
    await fireEvent.input(box, { target: { value: '  Docs live in docs/  \n' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(velk.callsOf('ListMemories')).toHaveLength(2));
    expect(velk.callsOf('CreateMemory')).toEqual([['reference', 'Docs live in docs/']]);
    expect(box.value).toBe('');
  });

  test('one editor at a time; Save sends the trimmed text, Cancel sends nothing, blank saves nothing', async () => {
    open();
    const edits = await screen.findAllByRole('button', { name: 'Edit' });
    await fireEvent.click(edits[0]);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[0]); // the second memory's
    const box = screen.getByRole('textbox', { name: 'Memory content' }) as HTMLTextAreaElement;
    expect(screen.getAllByRole('textbox', { name: 'Memory content' })).toHaveLength(1);
    expect(box.value).toBe(MEMORIES[1].content);

    await fireEvent.input(box, { target: { value: '   ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(velk.callsOf('UpdateMemory')).toEqual([]);
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('textbox', { name: 'Memory content' })).toBeNull();

    await fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[0]);
    await fireEvent.input(screen.getByRole('textbox', { name: 'Memory content' }), { target: { value: ' Green tea. ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(velk.callsOf('ListMemories')).toHaveLength(2));
    expect(velk.callsOf('UpdateMemory')).toEqual([['m1', 'Green tea.']]);
    expect(screen.queryByRole('textbox', { name: 'Memory content' })).toBeNull();
  });

  test('Delete removes at once and reloads', async () => {
    open();
    await fireEvent.click((await screen.findAllByRole('button', { name: 'Delete' }))[1]);
    await waitFor(() => expect(velk.callsOf('ListMemories')).toHaveLength(2));
    expect(velk.callsOf('DeleteMemory')).toEqual([['m2']]);
  });

  test('a failed change shows its error, skips the reload and keeps the list', async () => {
    open({ DeleteMemory: () => { throw new Error('memory not found'); } });
    await fireEvent.click((await screen.findAllByRole('button', { name: 'Delete' }))[0]);
    await waitFor(() => expect(error()).toBe('memory not found'));
    expect(velk.callsOf('ListMemories')).toHaveLength(1);
    expect(screen.getAllByTestId('memory')).toHaveLength(2);
  });

  test('a 100 KB memory is shown whole', async () => {
    const big = 'x'.repeat(100 * 1024);
    open({ ListMemories: () => [{ ...MEMORIES[0], content: big }] });
    const item = await screen.findByTestId('memory');
    expect(item.querySelector('p')!.textContent).toHaveLength(big.length);
  });
});

describe('approval policies', () => {
  test('"exact" reads as args =, any other match type as args ~, and the repo URL only when set', async () => {
    open();
    await showTab('Approval policies');
    const rows = await screen.findAllByTestId('policy');
    expect(rows.map((r) => r.querySelector('label')!.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'tool-p1 · args = make test · https://forge.example/r.git',
      'tool-p2 · args ~ make test',
      'tool-p3 · args ~ make test',
    ]);
    expect(rows.map((r) => (r.querySelector('input') as HTMLInputElement).checked)).toEqual([true, false, false]);
  });

  test('clicking the label asks for the opposite flag and the box shows what the reload says', async () => {
    let flag = false;
    open({
      ListUserPolicy: () => [{ ...policy('p2', 'glob'), auto_approve: flag }],
      SetUserPolicyAutoApprove: (_id, enabled) => { flag = enabled; },
    });
    await showTab('Approval policies');
    const row = await screen.findByTestId('policy');
    await fireEvent.click(within(row).getByText('tool-p2'));
    await waitFor(() => expect(velk.callsOf('ListUserPolicy')).toHaveLength(2));
    expect(velk.callsOf('SetUserPolicyAutoApprove')).toEqual([['p2', true]]);
    await waitFor(() => expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true));
  });

  test('a refused toggle leaves the box as the service holds it', async () => {
    open({ SetUserPolicyAutoApprove: () => { throw new Error('policy not found'); } });
    await showTab('Approval policies');
    const box = (await screen.findAllByRole('checkbox'))[1] as HTMLInputElement;
    await fireEvent.click(box);
    await waitFor(() => expect(error()).toBe('policy not found'));
    expect(box.checked).toBe(false);
  });

  test('Delete removes at once and reloads', async () => {
    open();
    await showTab('Approval policies');
    await fireEvent.click((await screen.findAllByRole('button', { name: 'Delete' }))[2]);
    await waitFor(() => expect(velk.callsOf('ListUserPolicy')).toHaveLength(2));
    expect(velk.callsOf('DeleteUserPolicy')).toEqual([['p3']]);
  });

  test('with none, the hint names the prompt\'s "always approve"', async () => {
    open({ ListUserPolicy: () => null as unknown as SettingsPolicy[] });
    await showTab('Approval policies');
    await screen.findByText('No saved approvals yet — use "always approve" on an approval prompt.');
  });

  test('a failed first load is not repeated until the panel opens again', async () => {
    const first = open({ ListUserPolicy: () => { throw new Error('service unavailable'); } });
    await showTab('Approval policies');
    await waitFor(() => expect(error()).toBe('service unavailable'));
    await showTab('Memories');
    await showTab('Approval policies');
    expect(velk.callsOf('ListUserPolicy')).toHaveLength(1);
    first.unmount();
    open();
    await showTab('Approval policies');
    await screen.findAllByTestId('policy');
    expect(velk.callsOf('ListUserPolicy')).toHaveLength(2);
  });
});

describe('model profiles', () => {
  test('the three lists are requested together', async () => {
    const gate = deferred<SettingsProfileDetail[]>();
    open({ ListModelProfileDetails: () => gate.promise });
    await showTab('Model profiles');
    expect(velk.calls.map((c) => c[0]).slice(-3).sort()).toEqual(['GetUserActiveProfile', 'ListModelProfileDetails', 'ListProfileOptions']);
    gate.resolve(structuredClone(PROFILES));
    await screen.findAllByTestId('profile');
  });

  test('items show the active chip and their overrides, or that all roles use system defaults', async () => {
    open();
    await showTab('Model profiles');
    const [balanced, plain] = await screen.findAllByTestId('profile');
    expect(within(balanced).getByText('active')).toBeTruthy();
    expect(within(balanced).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['planner: small', 'ghost: gone-model']);
    expect(within(plain).queryByText('active')).toBeNull();
    expect(within(plain).getByText('all roles use system defaults')).toBeTruthy();
    const select = screen.getByRole('combobox', { name: 'Default profile:' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([['', 'System default'], ['pa', 'Balanced'], ['pb', 'Plain']]);
    expect(select.value).toBe('pa');
  });

  test('changing the default sets it and reads it back', async () => {
    let active = 'pa';
    open({
      GetUserActiveProfile: () => ({ profile_id: active, name: '' }),
      SetUserActiveProfile: (id) => { active = id; },
    });
    await showTab('Model profiles');
    await screen.findAllByTestId('profile');
    await fireEvent.change(screen.getByRole('combobox', { name: 'Default profile:' }), { target: { value: '' } });
    await waitFor(() => expect(velk.callsOf('GetUserActiveProfile')).toHaveLength(2));
    expect(velk.callsOf('SetUserActiveProfile')).toEqual([['']]);
    await waitFor(() => expect(screen.queryByText('active')).toBeNull());
  });

  test('a profile without overrides opens with every role on the system default', async () => {
    open();
    await showTab('Model profiles');
    const plain = (await screen.findAllByTestId('profile'))[1];
    await fireEvent.click(within(plain).getByRole('button', { name: 'Edit' }));
    expect(screen.getByText('Edit model profile')).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Profile name' }) as HTMLInputElement).value).toBe('Plain');
    const planner = screen.getByRole('combobox', { name: 'planner' }) as HTMLSelectElement;
    const coder = screen.getByRole('combobox', { name: 'coder' }) as HTMLSelectElement;
    expect([planner.value, coder.value]).toEqual(['', '']);
    expect([...planner.options].map((o) => o.textContent)).toEqual(['System default (big)', 'big', 'small']);
    expect([...coder.options].map((o) => o.textContent)).toEqual(['System default (code-1)']);
    expect(screen.getByText('planner').getAttribute('title')).toBe('default: big');
  });

  test('Save sends the trimmed name and only the roles moved off the default, then closes and reloads', async () => {
    open();
    await showTab('Model profiles');
    await fireEvent.click(within((await screen.findAllByTestId('profile'))[0]).getByRole('button', { name: 'Edit' }));
    expect((screen.getByRole('combobox', { name: 'planner' }) as HTMLSelectElement).value).toBe('small');
    await fireEvent.input(screen.getByRole('textbox', { name: 'Profile name' }), { target: { value: '  Tuned ' } });
    await fireEvent.change(screen.getByRole('combobox', { name: 'planner' }), { target: { value: '' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(velk.callsOf('ListModelProfileDetails')).toHaveLength(2));
    expect(velk.callsOf('SaveModelProfile')).toEqual([['pa', 'Tuned', {}]]);
    expect(velk.callsOf('GetUserActiveProfile')).toHaveLength(2);
    expect(velk.callsOf('ListProfileOptions')).toHaveLength(2);
    expect(screen.queryByRole('textbox', { name: 'Profile name' })).toBeNull();
  });

  test('a new profile with a blank name says "profile name is required" and calls nothing', async () => {
    open();
    await showTab('Model profiles');
    await screen.findAllByTestId('profile');
    await fireEvent.click(screen.getByRole('button', { name: 'New profile' }));
    expect(screen.getByText('New model profile')).toBeTruthy();
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByRole('textbox', { name: 'Profile name' }), { target: { value: '   ' } });
    await fireEvent.change(screen.getByRole('combobox', { name: 'coder' }), { target: { value: '' } });
    await fireEvent.click(save);
    expect(error()).toBe('profile name is required');
    expect(velk.callsOf('SaveModelProfile')).toEqual([]);
    expect(screen.getByText('New model profile')).toBeTruthy();
  });

  test('a refused save keeps the editor open with the service\'s text', async () => {
    open({ SaveModelProfile: () => { throw new Error('unknown role "planner"'); } });
    await showTab('Model profiles');
    await screen.findAllByTestId('profile');
    await fireEvent.click(screen.getByRole('button', { name: 'New profile' }));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Profile name' }), { target: { value: 'Quick' } });
    await fireEvent.change(screen.getByRole('combobox', { name: 'planner' }), { target: { value: 'big' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(error()).toBe('unknown role "planner"'));
    expect(velk.callsOf('SaveModelProfile')).toEqual([['', 'Quick', { planner: 'big' }]]);
    expect(velk.callsOf('ListModelProfileDetails')).toHaveLength(1);
    expect((screen.getByRole('textbox', { name: 'Profile name' }) as HTMLInputElement).value).toBe('Quick');
  });
});

describe('account', () => {
  test('loads the two fields and saves them trimmed', async () => {
    open();
    await showTab('Account');
    const name = screen.getByRole('textbox', { name: 'Display name' }) as HTMLInputElement;
    const zone = screen.getByRole('textbox', { name: 'Timezone' }) as HTMLInputElement;
    await waitFor(() => expect(name.value).toBe('Ada'));
    expect(zone.value).toBe('Europe/Berlin');
    expect(zone.placeholder).toBe('America/Chicago');
    await fireEvent.input(name, { target: { value: '  Ada L. ' } });
    await fireEvent.input(zone, { target: { value: ' America/Chicago' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(velk.callsOf('UpdateUserProfile')).toEqual([['Ada L.', 'America/Chicago']]));
    expect(error()).toBe('');
  });
});

describe('while busy', () => {
  test('exactly the listed controls are disabled', async () => {
    const gate = deferred<void>();
    open({ DeleteMemory: () => gate.promise });
    const disabled = (name: string) => screen.getAllByRole('button', { name }).map((b) => (b as HTMLButtonElement).disabled);

    // memories: Delete and Add wait; Edit and the editor's buttons stay usable
    await fireEvent.input(await screen.findByRole('textbox', { name: 'New memory' }), { target: { value: 'x' } });
    await fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[0]);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    expect(disabled('Delete')).toEqual([true]);
    expect(disabled('Add')).toEqual([true]);
    expect([...disabled('Edit'), ...disabled('Save'), ...disabled('Cancel')]).toEqual([false, false, false]);
    expect((screen.getByRole('combobox', { name: 'Memory type' }) as HTMLSelectElement).disabled).toBe(false);
    expect((screen.getByRole('textbox', { name: 'New memory' }) as HTMLTextAreaElement).disabled).toBe(false);
    expect(screen.getAllByRole('tab').map((t) => (t as HTMLButtonElement).disabled)).toEqual([false, false, false, false, false]);
    gate.resolve();
    await waitFor(() => expect(disabled('Delete')).toEqual([false]));
  });

  const isDisabled = (el: HTMLElement) => (el as HTMLButtonElement).disabled;
  const byRole = (role: string, name: string) => screen.getAllByRole(role, { name }).map(isDisabled);

  test.each([
    {
      tab: 'Approval policies',
      held: 'SetUserPolicyAutoApprove' as const,
      start: async () => fireEvent.click((await screen.findAllByRole('checkbox'))[0]),
      check: () => {
        expect(screen.getAllByRole('checkbox').map(isDisabled)).toEqual([true, true, true]);
        expect(byRole('button', 'Delete')).toEqual([true, true, true]);
      },
    },
    {
      tab: 'Model profiles',
      held: 'SaveModelProfile' as const,
      start: async () => {
        await screen.findAllByTestId('profile');
        await fireEvent.click(screen.getByRole('button', { name: 'New profile' }));
        await fireEvent.input(screen.getByRole('textbox', { name: 'Profile name' }), { target: { value: 'n' } });
        await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      },
      check: () => {
        expect(byRole('combobox', 'Default profile:')).toEqual([true]);
        expect(byRole('button', 'New profile')).toEqual([true]);
        expect(byRole('button', 'Edit')).toEqual([true, true]);
        expect(byRole('button', 'Save')).toEqual([true]);
        expect(byRole('button', 'Cancel')).toEqual([false]);
        expect(byRole('combobox', 'planner')).toEqual([false]);
        expect(byRole('textbox', 'Profile name')).toEqual([false]);
      },
    },
    {
      tab: 'Account',
      held: 'UpdateUserProfile' as const,
      start: async () => {
        await waitFor(() => expect((screen.getByRole('textbox', { name: 'Display name' }) as HTMLInputElement).value).toBe('Ada'));
        await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      },
      check: () => {
        expect(byRole('button', 'Save')).toEqual([true]);
        expect([...byRole('textbox', 'Display name'), ...byRole('textbox', 'Timezone')]).toEqual([false, false]);
      },
    },
  ])('$tab: the listed controls wait for a running change, the rest stay usable', async ({ tab, held, start, check }) => {
    const gate = deferred<void>();
    open({ [held]: () => gate.promise });
    await showTab(tab);
    await start();
    check();
    expect(screen.getAllByRole('tab').map(isDisabled)).toEqual([false, false, false, false, false]);
    gate.resolve();
    await waitFor(() => expect(screen.getAllByRole('tab').length).toBe(5));
  });
});
