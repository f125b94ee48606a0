/// The one route table: path -> custom element tag and the module that defines it. Screens load on first
/// visit, so the camera and the receiver's table cost nothing until used.
export interface Route {
  readonly path: string;
  readonly tag: string;
  readonly load: () => Promise<unknown>;
}

export const routes: readonly Route[] = [
  { path: '/start', tag: 'qp-start-screen', load: () => import('../features/start_screen.js') },
  { path: '/mode', tag: 'qp-output-mode-screen', load: () => import('../features/receiver/output_mode_screen.js') },
  { path: '/history', tag: 'qp-start-screen', load: () => import('../features/start_screen.js') },
  { path: '/uid', tag: 'qp-uid-screen', load: () => import('../features/receiver/uid_screen.js') },
  { path: '/scanner', tag: 'qp-scanner-screen', load: () => import('../features/sender/scanner_screen.js') },
  { path: '/target', tag: 'qp-target-device-screen', load: () => import('../features/sender/target_device_screen.js') },
];

export const initialPath = '/start';
