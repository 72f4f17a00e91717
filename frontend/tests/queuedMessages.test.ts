// The queued rows above the message box: what they show, and Edit, Remove, Send now.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import QueuedMessages, { QUEUE_SHOWN } from '../src/components/QueuedMessages.svelte';
import { addOptimisticQuestion, handleAttention, setHistory } from '../src/lib/liveStore';
import { enqueue, installQueue, queueOf } from '../src/lib/queue/store';
import { installFakeVelk, type FakeVelk } from './support/fakeVelk';
import { resetStores } from './support/stores';

let velk: FakeVelk;
let stop: () => void;
beforeEach(() => {
  resetStores();
  velk = installFakeVelk();
  stop = installQueue();
  setHistory('c1', { conversation_id: 'c1', turns: [] });
  addOptimisticQuestion('c1', 'running', []);
  handleAttention({ event_type: 'attention.user_message', conversation_id: 'c1', payload: { turn_id: 't1', content: 'running' } });
});
afterEach(() => {
  cleanup();
  stop();
  velk.uninstall();
});

const rows = () => [...document.querySelectorAll('[data-queued] .text')].map((e) => e.textContent);
const button = (row: number, name: string) => screen.getAllByRole('button', { name })[row];

describe('queued messages', () => {
  test('show in order with what holds them', async () => {
    enqueue('c1', 'one');
    enqueue('c1', 'two');
    render(QueuedMessages, { conversationId: 'c1' });
    expect(rows()).toEqual(['one', 'two']);
    expect(screen.getByText('Queued (2)')).toBeTruthy();
    expect(screen.getByText('Sent in order when the agent is done')).toBeTruthy();
  });

  test('a hundred and more: the first hundred drawn, the rest counted', async () => {
    for (let i = 0; i < 130; i++) enqueue('c1', `m${i}`);
    render(QueuedMessages, { conversationId: 'c1' });
    expect(rows()).toHaveLength(QUEUE_SHOWN);
    expect(rows()[99]).toBe('m99');
    expect(screen.getByText('and 30 more, sent after these')).toBeTruthy();
  });

  test('Edit keeps the place in line; Escape leaves it; Remove takes it out', async () => {
    enqueue('c1', 'one');
    enqueue('c1', 'two');
    render(QueuedMessages, { conversationId: 'c1' });
    await fireEvent.click(button(0, 'Edit'));
    const field = screen.getByRole('textbox', { name: 'Edit queued message' }) as HTMLInputElement;
    await fireEvent.input(field, { target: { value: 'one, better' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(rows()).toEqual(['one, better', 'two']);
    await fireEvent.click(button(1, 'Edit'));
    const again = screen.getByRole('textbox', { name: 'Edit queued message' }) as HTMLInputElement;
    await fireEvent.input(again, { target: { value: 'dropped edit' } });
    await fireEvent.keyDown(again, { key: 'Escape' });
    expect(rows()).toEqual(['one, better', 'two']);
    await fireEvent.click(button(0, 'Remove'));
    expect(rows()).toEqual(['two']);
  });

  test('Send now cancels the running turn and puts the message first', async () => {
    enqueue('c1', 'one');
    enqueue('c1', 'two');
    render(QueuedMessages, { conversationId: 'c1' });
    await fireEvent.click(button(1, 'Send now'));
    await tick();
    expect(velk.callsOf('SendCancelTurn')).toEqual([['c1']]);
    expect(queueOf('c1').items.map((m) => m.question)).toEqual(['two', 'one']);
    handleAttention({ event_type: 'attention.error', conversation_id: 'c1', payload: { turn_id: 't1', error: 'cancelled' } });
    await tick();
    expect(velk.callsOf('SendTurn')).toEqual([['c1', 'two', false]]);
  });
});
