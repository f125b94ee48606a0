"""The relay killed (SIGKILL) and started again on the same port ten times while a sender sends 200 codes,
one after another, through its window to a receiver that passes each to the 1С endpoint. Half of the
kills hit a code in flight (the relay is stopped first, so the code waits for its acknowledgement), half
come right after a delivery. The clients reconnect on their own, with their production delays."""
import re
import time
import unittest

import user_flows as flows
from stand import set_up_stand

ATTEMPTS = 200
RESTARTS = 10
# Attempts between two checks of the stored history, which keeps the 40 newest: a batch and the one before
# it are always still there.
BATCH = ATTEMPTS // RESTARTS


class RelayFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_up_stand(cls)

        uid = flows.open_uid_screen(cls.receiver)
        flows.open_mode_screen(cls.receiver)
        flows.choose_mode(cls.receiver, "1С Native API")
        flows.open_endpoint_dialog(cls.receiver)
        flows.save_endpoint(cls.receiver, cls.endpoint.url)
        cls.sender.click("Источник")
        flows.choose_receiver(cls.sender, uid)

    def restart_relay(self, walk_status_screens=False):
        """Kills the relay, lets both windows notice, starts it again and waits until both are back."""
        self.relay.kill()
        for installation in (self.receiver, self.sender):
            flows.wait_for_connection_lost(installation)
            if walk_status_screens:
                self.assertEqual(flows.unnamed_controls(installation), [],
                                 f"{installation.name}, connection status screen: controls without a name")
        self.relay.start()
        flows.wait_for_reconnected(self.receiver, "Принятые QR-коды")
        flows.wait_for_reconnected(self.sender, "Отправить")

    def send_with_restart(self, code, in_flight, walk_status_screens):
        """Sends the code and restarts the relay, either while the code waits for its acknowledgement or
        right after it was delivered."""
        if in_flight:
            self.relay.freeze()
            flows.replace_field_text(self.sender, "Данные кода", code)
            self.sender.click("Отправить", role="push button")
            self.sender.wait("Ждём подтверждение…", role="push button")
        else:
            flows.send_code(self.sender, code)
        self.restart_relay(walk_status_screens)

    def check_batch(self, codes, outcomes):
        """Every attempt of the batch is stored exactly once, as delivered or failed."""
        stored = flows.wait_for_stored(self.sender, codes)
        self.assertLessEqual(len(stored), 40)
        values = [entry["value"] for entry in stored]
        for code in codes:
            self.assertEqual(values.count(code), 1, f"{code} in the stored history")
            entry = stored[values.index(code)]
            self.assertIn(entry["status"], ("delivered", "failed"), code)
            # A failed attempt says why.
            self.assertEqual(entry["status"] == "failed", bool(entry.get("error", "").strip()), entry)
            outcomes[code] = entry["status"]
            if entry["status"] == "failed":
                # The message id in the text differs per attempt.
                self.failure_texts.add(re.sub(r"scan-\S+", "<id>", entry["error"]))

    def test_relay_killed_and_restarted_while_codes_are_sent(self):
        started = time.monotonic()
        attempts, outcomes = [], {}
        self.failure_texts = set()
        for batch in range(RESTARTS):
            codes = [f"F{n:03d}" for n in range(batch * BATCH, (batch + 1) * BATCH)]
            for index, code in enumerate(codes):
                if index == BATCH // 2:
                    self.send_with_restart(code, in_flight=batch % 2 == 0, walk_status_screens=batch == 0)
                else:
                    flows.send_code(self.sender, code)
                attempts.append(code)
            self.check_batch(codes, outcomes)

        # Every row was output once, to the endpoint, so its requests stand for the receiver's rows.
        received = self.wait_for_receiver_outputs()
        position = {code: index for index, code in enumerate(attempts)}
        delivered = [code for code in attempts if outcomes[code] == "delivered"]
        failed = [code for code in attempts if outcomes[code] == "failed"]
        duplicates = len(received) - len(set(received))
        order_violations = sum(1 for a, b in zip(received, received[1:]) if position[a] >= position[b])
        lost = [code for code in delivered if code not in received]
        print(f"\nrelay faults: {len(attempts)} attempts, {RESTARTS} restarts; delivered {len(delivered)}, "
              f"failed {len(failed)}; received {len(received)} (of them failed at the sender "
              f"{len(set(failed) & set(received))}); duplicates {duplicates}, order violations "
              f"{order_violations}, delivered but not received {len(lost)}; "
              f"{time.monotonic() - started:.0f} s; failures said {sorted(self.failure_texts)}", flush=True)

        self.assertEqual(len(attempts), ATTEMPTS)
        self.assertEqual(duplicates, 0)
        self.assertEqual(order_violations, 0)
        self.assertEqual(lost, [])
        self.assertTrue(set(received) <= set(attempts))

    def wait_for_receiver_outputs(self):
        """The codes the endpoint received, once the receiver's table shows as many rows, all output, and
        its newest rows in the order they were received."""
        def settled(controls):
            received = self.endpoint.codes()
            rows = flows.received_rows(controls)
            done = rows and all(row.get("status") == "Отправлено" for row in rows)
            return done and flows.entry_count(controls) == len(received) and [row["code"] for row in rows] == \
                received[::-1][:len(rows)] and received
        return flows.wait_until(self.receiver, settled, "every received code output once")


if __name__ == "__main__":
    unittest.main()
