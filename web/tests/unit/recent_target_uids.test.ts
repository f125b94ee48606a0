import { beforeEach, describe, expect, it } from 'vitest';
import { LocalPreferencesStore } from '../../src/core/preferences_store.js';
import { RecentTargetUidsRepository } from '../../src/features/sender/recent_target_uids_provider.js';

const key = 'recent_target_uids';
const [a, b, c] = [
  '0f8fad5b-d9cb-469f-a165-70867728950e',
  '7C9E6679-7425-40DE-944B-E07FC1F90AE7',
  '16fd2706-8baf-433b-82eb-8c7fada847da',
];

let repository: RecentTargetUidsRepository;

beforeEach(() => {
  localStorage.clear();
  repository = new RecentTargetUidsRepository(new LocalPreferencesStore());
});

describe('recent receivers', () => {
  it('keeps the two newest, newest first, and moves a repeated one to the front', async () => {
    expect(await repository.load()).toEqual([]);
    for (const uid of [a, b, c]) await repository.remember(uid);
    expect(await repository.load()).toEqual([c, b]);
    await repository.remember(` ${b}\t`);
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual([b, c]);
  });

  it('keeps the letter case as written', async () => {
    await repository.remember(b);
    expect(await repository.load()).toEqual([b]);
  });

  it('writes nothing for an invalid UID', async () => {
    await repository.remember('{0f8fad5b-d9cb-469f-a165-70867728950e}');
    expect(localStorage.getItem(key)).toBeNull();
  });

  it.each([
    ['invalid items among valid ones', JSON.stringify(['nope', a, '', b, c]), [a, b]],
    ['a list that is not a list', '{"a":1}', []],
    ['text that is not JSON', 'abc', []],
  ])('reads %s', async (_, text, expected) => {
    localStorage.setItem(key, text);
    expect(await repository.load()).toEqual(expected);
  });

  it('drops stored invalid items when it writes', async () => {
    localStorage.setItem(key, JSON.stringify(['nope', a]));
    await repository.remember(b);
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual([b, a]);
  });
});
