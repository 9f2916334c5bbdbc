// Reports the page's own errors to the launcher's log.
import { invoke } from './bridge';

export function reportError(text: string): void {
  invoke('log_ui_error', { message: text }).catch(() => {});
}

export function errorEventText(event: { error?: unknown; message?: unknown }): string {
  const error = event.error;
  if (typeof error === 'object' && error !== null) {
    const { message, stack } = error as { message?: unknown; stack?: unknown };
    return `${String(message ?? '')}\n${typeof stack === 'string' ? stack : ''}`;
  }
  return String(event.message ?? '');
}

// A command error that nobody handled was already the view's business: not reported again.
export function rejectionText(reason: unknown): string | null {
  if (typeof reason === 'object' && reason !== null && 'kind' in reason) return null;
  return String(reason);
}

export function installErrorReports(target: Window): () => void {
  const onError = (event: ErrorEvent) => reportError(errorEventText(event));
  const onRejection = (event: PromiseRejectionEvent) => {
    const text = rejectionText(event.reason);
    if (text !== null) reportError(text);
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
