import { beforeEach, describe, expect, it } from 'vitest';
import { Registry } from '../../src/app/registry.js';
import { Router, routerProvider } from '../../src/app/router.js';
import {
  applyPairingLink,
  pairingUidOf,
  receiverUidOfScannedText,
} from '../../src/features/sender/pairing_link.js';
import { targetUidProvider } from '../../src/features/sender/target_uid_provider.js';

const uid = '7C9E6679-7425-40DE-944B-E07FC1F90AE7';
const origin = 'https://relay.example';

describe('the pairing link', () => {
  it.each([
    [`?to=${uid}`, uid],
    [`?to=%20${uid}%20`, uid],
    [`?lang=ru&to=${uid}&x=1`, uid],
    ['?to=', undefined],
    ['?to=not-a-uid', undefined],
    [`?to={${uid}}`, undefined],
    [`?to=${uid}&to=${uid}`, undefined],
    [`?TO=${uid}`, undefined],
    ['', undefined],
  ])('%s names %s', (search, expected) => {
    expect(pairingUidOf(new URLSearchParams(search))).toBe(expected);
  });

  it.each([
    [`  ${uid}\n`, uid],
    [`${origin}/app/?to=${uid}`, uid],
    [`${origin}/app/?to=${uid}#/start`, uid],
    [`https://elsewhere.example/app/?to=${uid}`, `https://elsewhere.example/app/?to=${uid}`],
    [`${origin}/other/?to=${uid}`, `${origin}/other/?to=${uid}`],
    [`${origin}/app/?to=bad`, `${origin}/app/?to=bad`],
    ['hello', 'hello'],
  ])('a scanned %j gives the field %j', (text, expected) => {
    expect(receiverUidOfScannedText(text, origin)).toBe(expected);
  });
});

describe('opening the page through a pairing link', () => {
  let registry: Registry;

  beforeEach(() => {
    registry = new Registry();
    registry.override(routerProvider, new Router('/start'));
  });

  it('selects the receiver, opens the scanner and takes the parameter out of the address', () => {
    history.replaceState(null, '', `/app/?lang=ru&to=${uid}&q=a+b&flag#/start`);
    applyPairingLink(registry);
    expect(registry.read(targetUidProvider).value).toBe(uid);
    expect(registry.read(routerProvider).path).toBe('/scanner');
    expect(location.pathname + location.search + location.hash).toBe('/app/?lang=ru&q=a+b&flag#/scanner');

    history.replaceState(null, '', `/app/?to=${uid}`);
    applyPairingLink(registry);
    expect(location.pathname + location.search + location.hash).toBe('/app/#/scanner');
  });

  it('ignores a link without a valid UID', () => {
    history.replaceState(null, '', '/app/?to=nope#/start');
    applyPairingLink(registry);
    expect(registry.read(targetUidProvider).value).toBeUndefined();
    expect(registry.read(routerProvider).path).toBe('/start');
    expect(location.search).toBe('?to=nope');
  });
});
