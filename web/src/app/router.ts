import { Notifier } from '../base/notifier.js';
import { provider } from './registry.js';
import { initialPath, routes } from './routes.js';

/// The application router: the current path, replaced by go(path); there is no back stack.
export class Router extends Notifier<string> {
  constructor(launchPath: string) {
    super(Router.normalise(launchPath));
  }

  get path(): string {
    return this.value;
  }

  go(path: string): void {
    this.value = Router.normalise(path);
  }

  /// A launch on the root (or an empty path) opens the start screen. A path outside the route table
  /// (only a hand-edited address makes one) opens the start screen as well.
  static normalise(path: string): string {
    return Router.routeOf(path) ? path : initialPath;
  }

  static routeOf(path: string) {
    return routes.find((r) => r.path === path);
  }
}

/// The address bar's hash mirrors the path both ways: a changed hash moves the router, and every move of
/// the router replaces the hash (replaceState, so the browser's history gets no entry per screen).
export function mirrorLocation(router: Router, win: Window = window): () => void {
  const write = (path: string) => {
    if (win.location.hash !== `#${path}`) win.history.replaceState(win.history.state, '', `#${path}`);
  };
  const onHashChange = () => {
    router.go(win.location.hash.replace(/^#/, ''));
    write(router.path);
  };
  write(router.path);
  const stop = router.subscribe(write);
  win.addEventListener('hashchange', onHashChange);
  return () => {
    stop();
    win.removeEventListener('hashchange', onHashChange);
  };
}

export const routerProvider = provider('routerProvider', () => {
  const router = new Router(location.hash.replace(/^#/, ''));
  mirrorLocation(router);
  return router;
});
