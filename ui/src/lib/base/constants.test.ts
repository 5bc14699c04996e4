import { afterEach, describe, expect, it } from 'vitest';
import { defaultUpdateEndpoint, updateEndpoint } from '../../../build-config.js';
import { UPDATE_MANIFEST_HOST, UPDATE_MANIFEST_URL } from './constants';

describe('build constants', () => {
  const saved = process.env.DUZOZA_UPDATE_ENDPOINT;
  afterEach(() => {
    if (saved === undefined) delete process.env.DUZOZA_UPDATE_ENDPOINT;
    else process.env.DUZOZA_UPDATE_ENDPOINT = saved;
  });

  it('names the release manifest the build was configured with', () => {
    expect(defaultUpdateEndpoint()).toMatch(/^https:\/\/[^/]+\/updater\.json$/);
    expect(UPDATE_MANIFEST_URL).toBe(updateEndpoint());
    expect(UPDATE_MANIFEST_HOST).toBe(new URL(updateEndpoint()).host);
  });

  it('takes another endpoint from the build environment', () => {
    process.env.DUZOZA_UPDATE_ENDPOINT = 'https://releases.example.org/updater.json';
    expect(updateEndpoint()).toBe('https://releases.example.org/updater.json');
    delete process.env.DUZOZA_UPDATE_ENDPOINT;
    expect(updateEndpoint()).toBe(defaultUpdateEndpoint());
  });
});
