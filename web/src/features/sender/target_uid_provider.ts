import { provider } from '../../app/registry.js';
import { Notifier } from '../../base/notifier.js';
import { trimText } from '../../core/uid_validator.js';

/// The receiver that codes go to: memory only, absent until the user chooses one.
export class TargetUidNotifier extends Notifier<string | undefined> {
  constructor() {
    super(undefined);
  }

  /// Takes the trimmed text as it is; the target screen validates before it selects.
  select(uid: string): void {
    this.value = trimText(uid);
  }
}

export const targetUidProvider = provider('targetUidProvider', () => new TargetUidNotifier());
