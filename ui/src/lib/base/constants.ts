// The addresses this build names and opens: the code-hosting service's hosts, the
// application's and the catalog's repositories, the maker's sponsorship page and
// the release manifest. Texts and links read them from here, never spelt out.

/** The code-hosting service's hosts, as the connection list names them. */
export const GITHUB_HOSTS = {
  web: 'github.com',
  archive: 'codeload.github.com',
  api: 'api.github.com',
  raw: 'raw.githubusercontent.com',
  objects: 'objects.githubusercontent.com'
} as const;

export const APP_REPOSITORY = 'zezudorivuvi/duzoza-agents-app';
export const CATALOG_REPOSITORY = 'zezudorivuvi/duzoza-agents';

/** A repository's web address without its scheme, as the settings show it ("github.com/owner/name"). */
export const repositoryLabel = (repository: string) => `${GITHUB_HOSTS.web}/${repository}`;
export const repositoryUrl = (repository: string) => `https://${repositoryLabel(repository)}`;

export const APP_REPOSITORY_URL = repositoryUrl(APP_REPOSITORY);
export const APP_LICENSE_URL = `${APP_REPOSITORY_URL}/blob/main/LICENSE`;
export const CATALOG_REPOSITORY_URL = repositoryUrl(CATALOG_REPOSITORY);
export const SPONSORS_URL = `https://${GITHUB_HOSTS.web}/sponsors/zezudorivuvi`;

/** The release manifest address this build was configured with. */
export const UPDATE_MANIFEST_URL: string = __DUZOZA_UPDATE_ENDPOINT__;
export const UPDATE_MANIFEST_HOST = new URL(UPDATE_MANIFEST_URL).host;
