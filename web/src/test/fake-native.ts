// The fake native side for page tests in jsdom: the fake bridge answering
// through the native core, with a fresh in-memory database of the real
// schema, empty stores and an empty keyring.
import { installFakeBridge, type FakeBridge } from "./fake-bridge";
import { createNativeCore, type NativeCore } from "./native-core";
import { createDatabase } from "./sqljs";

export interface FakeNative extends NativeCore {
  /** The bridge underneath: raw calls, and per-command responders that override the core. */
  readonly bridge: FakeBridge;
  uninstall(): void;
}

export async function installFakeNative(): Promise<FakeNative> {
  const db = await createDatabase();
  const bridge = installFakeBridge();
  // Deliveries reach this document only; the token check is the page's own.
  const core = createNativeCore({ db, deliver: (_sink, text) => bridge.deliverRaw(text) });
  bridge.handleOthers((call) => core.respond({ cmd: call.cmd, page: call.page, args: call.args, bytes: call.bytes }));
  return Object.assign(core, {
    bridge,
    uninstall() {
      bridge.uninstall();
      db.close();
    },
  });
}
