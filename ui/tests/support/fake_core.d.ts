export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
  at: number;
}
export interface Outcome {
  ok?: unknown;
  error?: unknown;
  fail?: string;
  raw?: string;
  gate?: string;
  delayMs?: number;
}
export interface FakeCoreControl {
  script(name: string, ...outcomes: Outcome[]): void;
  open(gate: string): void;
  emit(event: string, payload: unknown): void;
  emitRaw(event: string, text: string): void;
  listening(event: string): boolean;
  calls(name?: string): FakeCall[];
  names(): string[];
  refusals(): { name: string; text: string }[];
}
export function installFakeCore(target: object, contract: unknown): FakeCoreControl;
