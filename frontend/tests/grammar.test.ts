import { describe, expect, it } from 'vitest';
import { VOICE_COMMAND_HELP, decideSend, normalizeSpeech, parseDetailsSpeech, parseVoiceCommand } from '../src/lib/speech';

describe('spoken grammar', () => {
  it.each([
    ['', ''],
    ['  Hello,   World!\t', 'hello world'],
    ['Ünïcode café_1', 'n code caf _1'],
  ])('normalizes %j to %j', (text, form) => {
    expect(normalizeSpeech(text)).toBe(form);
  });

  it.each([
    ['Read it all!', true],
    ['  DETAILS. ', true],
    ['go into detail', true],
    ['details please', false],
    ['', false],
  ])('%j is a details request: %s', (text, yes) => {
    expect(parseDetailsSpeech(text)).toBe(yes);
  });

  it.each([
    ['hello', { kind: 'none' }],
    ['', { kind: 'none' }],
    ['velk command', { kind: 'unrecognised' }],
    ['velk command deploy', { kind: 'unrecognised' }],
    ['velk command start over', { kind: 'unrecognised' }],
    ['velk command discard', { kind: 'unrecognised' }],
    ['Velk command, bind repo: My-Repo!', { kind: 'command', text: '/bind_repo my repo' }],
    ['velk command bind repo', { kind: 'command', text: '/bind_repo' }],
    ['velk command bind repo .', { kind: 'command', text: '/bind_repo' }],
    ['velk command compact now', { kind: 'command', text: '/compact' }],
    ['velk command status', { kind: 'command', text: '/status' }],
    ['velk command usage today', { kind: 'command', text: '/usage' }],
    ['velk command remember', { kind: 'command', text: '/remember' }],
    ['Velk command remember: I like tea.', { kind: 'command', text: '/remember i like tea' }],
  ])('%j is %o', (text, result) => {
    expect(parseVoiceCommand(text)).toEqual(result);
  });

  it.each([
    ['\u00a0\u00a0', false, { kind: 'none' }],
    ['hi', true, { kind: 'none' }],
    ['Read it all!', false, { kind: 'details' }],
    ['velk\u00a0command deploy', false, { kind: 'command-help' }],
    ['velk command compact now', false, { kind: 'send', question: '/compact' }],
    ['  What is\u00a0up?  ', false, { kind: 'send', question: 'What is up?' }],
  ])('sending %j (disabled: %s) gives %o', (text, disabled, decision) => {
    expect(decideSend(text, disabled)).toEqual(decision);
  });

  it('names the commands it understands', () => {
    expect(VOICE_COMMAND_HELP).toBe(
      "Sorry, I don't understand that command. I understand: compact, status, usage, bind repo, remember, start over, and discard.",
    );
  });
});
