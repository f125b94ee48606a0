import { Notifier } from '../base/notifier.js';
import { provider } from './registry.js';
import { initialPath, routes } from './routes.js';

/// The application router: the current path, replaced by go(path); the address bar's hash mirrors it.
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

  /// A launch on the root (or an empty path) opens the start screen; other paths are kept as they are.
  static normalise(path: string): string {
    return path === '' || path === '/' ? initialPath : path;
  }

  static routeOf(path: string) {
    return routes.find((r) => r.path === path);
  }
}

export const routerProvider = provider('routerProvider', () => new Router(location.hash.replace(/^#/, '')));
