import { describe, expect, it } from 'vitest';
import type { DetectedCode } from '../../src/scan/code_formats.js';
import { DetectionMemory } from '../../src/scan/detection_memory.js';

const A: DetectedCode = { text: 'A', format: 'QRCode' };
const B: DetectedCode = { text: 'B', format: 'QRCode' };

/// A stretch of frames: `codes` in every frame from `from` to `to` ms (end excluded), one every `every` ms.
interface Stretch {
  from: number;
  to: number;
  codes: DetectedCode[];
  every?: number;
}

/// Feeds the frames in order and returns what was reported, as "time:text".
function run(stretches: Stretch[], memory = new DetectionMemory()): string[] {
  const reported: string[] = [];
  for (const { from, to, codes, every = 100 } of stretches) {
    for (let t = from; t < to; t += every) {
      for (const code of memory.next(codes, t)) reported.push(`${t}:${code.text}`);
    }
  }
  return reported;
}

describe('each code once while it stays in view', () => {
  it.each([
    { name: 'a code held ten seconds', frames: [{ from: 0, to: 10_000, codes: [A] }], expected: ['0:A'] },
    {
      name: 'a code out of view for 0.5 s is the same sighting',
      frames: [
        { from: 0, to: 2000, codes: [A] },
        { from: 2000, to: 2500, codes: [] },
        { from: 2500, to: 4000, codes: [A] },
      ],
      expected: ['0:A'],
    },
    {
      name: 'a code out of view for 1.5 s is new again',
      frames: [
        { from: 0, to: 2000, codes: [A] },
        { from: 2000, to: 3500, codes: [] },
        { from: 3500, to: 5000, codes: [A] },
      ],
      expected: ['0:A', '3500:A'],
    },
    {
      name: 'A, then B, then A again, with blank stretches between',
      frames: [
        { from: 0, to: 1000, codes: [A] },
        { from: 1000, to: 3000, codes: [] },
        { from: 3000, to: 4000, codes: [B] },
        { from: 4000, to: 6000, codes: [] },
        { from: 6000, to: 7000, codes: [A] },
      ],
      expected: ['0:A', '3000:B', '6000:A'],
    },
    {
      name: 'two codes in one frame, each once, in the frame order',
      frames: [{ from: 0, to: 3000, codes: [B, A] }],
      expected: ['0:B', '0:A'],
    },
    {
      name: 'a code twice in one frame is one code',
      frames: [{ from: 0, to: 500, codes: [A, A] }],
      expected: ['0:A'],
    },
    {
      name: 'the same text in another format is another code',
      frames: [{ from: 0, to: 500, codes: [A, { text: 'A', format: 'DataMatrix' }] }],
      expected: ['0:A', '0:A'],
    },
    {
      name: 'two codes read in turns (one per frame) stay in view',
      frames: [
        { from: 0, to: 3000, codes: [A], every: 200 },
        { from: 100, to: 3000, codes: [B], every: 200 },
      ].flatMap(({ from, to, codes, every }) => {
        const list: Stretch[] = [];
        for (let t = from; t < to; t += every) list.push({ from: t, to: t + 1, codes });
        return list;
      }).sort((x, y) => x.from - y.from),
      expected: ['0:A', '100:B'],
    },
    {
      name: 'a slow device: 1.2 s per frame, the code in every frame but one',
      frames: [
        { from: 0, to: 3600, codes: [A], every: 1200 },
        { from: 3600, to: 4800, codes: [], every: 1200 },
        { from: 4800, to: 9600, codes: [A], every: 1200 },
      ],
      expected: ['0:A'],
    },
    {
      name: 'a slow device: the code gone for two frames is new again',
      frames: [
        { from: 0, to: 2400, codes: [A], every: 1200 },
        { from: 2400, to: 4800, codes: [], every: 1200 },
        { from: 4800, to: 6000, codes: [A], every: 1200 },
      ],
      expected: ['0:A', '4800:A'],
    },
  ])('$name', ({ frames, expected }) => {
    expect(run(frames)).toEqual(expected);
  });
});

describe('a code the listener turned down', () => {
  it('is offered again every 350 ms while in view, until taken', () => {
    const memory = new DetectionMemory();
    const offers: number[] = [];
    for (let t = 0; t < 2000; t += 100) {
      for (const code of memory.next([A], t)) {
        offers.push(t);
        if (t < 1000) memory.decline(code, t);
      }
    }
    expect(offers).toEqual([0, 400, 800, 1200]);
  });

  it('is not offered once it has left the view, and is new when it comes back', () => {
    const memory = new DetectionMemory();
    memory.decline(memory.next([A], 0)[0]!, 0);
    expect(run([{ from: 100, to: 1500, codes: [] }], memory)).toEqual([]);
    expect(run([{ from: 1500, to: 2000, codes: [A] }], memory)).toEqual(['1500:A']);
  });

  it('does not hold back the other codes of the frame', () => {
    const memory = new DetectionMemory();
    memory.decline(memory.next([A], 0)[0]!, 0);
    expect(memory.next([A, B], 100)).toEqual([B]);
    expect(memory.next([A, B], 400)).toEqual([A]);
  });
});

it('reset makes every code in view new again', () => {
  const memory = new DetectionMemory();
  expect(memory.next([A, B], 0)).toEqual([A, B]);
  expect(memory.next([A, B], 100)).toEqual([]);
  memory.reset();
  expect(memory.next([A, B], 200)).toEqual([A, B]);
});
