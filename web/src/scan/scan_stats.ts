/// What reading frames has cost so far (read by the benches; the scanner itself does not use it).
export class ScanStats {
  static readonly kept = 2000;
  framesRead = 0;
  framesWithCodes = 0;
  /// Per frame, in milliseconds: taking it off the video (main thread), getting its pixels and reading
  /// them (both in the Worker). Only the latest `kept` frames.
  readonly grabMs: number[] = [];
  readonly pixelsMs: number[] = [];
  readonly readMs: number[] = [];

  record(grabMs: number, pixelsMs: number, readMs: number, codes: number): void {
    this.framesRead += 1;
    if (codes > 0) this.framesWithCodes += 1;
    push(this.grabMs, grabMs);
    push(this.pixelsMs, pixelsMs);
    push(this.readMs, readMs);
  }
}

function push(list: number[], value: number): void {
  list.push(value);
  if (list.length > ScanStats.kept) list.shift();
}
