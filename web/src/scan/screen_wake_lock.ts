/// Keeps the screen on while the camera runs. The browser drops the lock whenever the page is hidden;
/// the scanner stops then and takes a new lock when it starts again.
export class ScreenWakeLock {
  #sentinel: WakeLockSentinel | undefined;
  #requesting = false;
  #wanted = false;

  acquire(): void {
    this.#wanted = true;
    if (this.#requesting || (this.#sentinel && !this.#sentinel.released)) return;
    if (!('wakeLock' in navigator)) return;
    this.#requesting = true;
    navigator.wakeLock.request('screen').then(
      (sentinel) => {
        this.#requesting = false;
        if (this.#wanted) this.#sentinel = sentinel;
        else void sentinel.release().catch(() => {});
      },
      () => {
        // Refused (power saving, unsupported): the scanner runs all the same.
        this.#requesting = false;
      },
    );
  }

  release(): void {
    this.#wanted = false;
    const sentinel = this.#sentinel;
    this.#sentinel = undefined;
    if (sentinel && !sentinel.released) void sentinel.release().catch(() => {});
  }
}
