// The two speech facilities the page dictates and reads aloud through. Implementations
// backed by the web view and by the native side are interchangeable.

export interface STTHandlers {
  /** The transcript of one utterance. */
  onResult(text: string): void;
  /** A failure, in words for the user. */
  onError(message: string): void;
  /** Dictation is over, after a result, an error or nothing. */
  onEnd(): void;
}

export interface STT {
  readonly available: boolean;
  /** Starts dictating one utterance; replaces a dictation still running. */
  start(handlers: STTHandlers): void;
  /** Stops listening; the transcript arrives through the handlers. */
  stop(): void;
}

export interface TTS {
  /**
   * Speaks the text in place of anything still being spoken. Completes when it has been
   * spoken or was cancelled; rejects only on a real failure, with a message for the user.
   */
  speak(text: string): Promise<void>;
  cancel(): void;
}
