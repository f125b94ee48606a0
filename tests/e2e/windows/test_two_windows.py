"""Two real installations, each a quill_post window of its own, driven through their windows as a user
drives them, through the real relay."""
import os
import re
import unittest

from quill_session import CERTS, QUILL_POST, QUILL_RELAY, Installation, Relay, make_workdir, remove_workdir

UID_PATTERN = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
INTERACTIVE_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "text",
                     "slider", "spin button", "menu item", "page tab", "link"}


class TwoWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path, what in ((QUILL_POST, "QUILL_POST_BIN"), (QUILL_RELAY, "QUILL_RELAY_BIN")):
            if not path or not os.access(path, os.X_OK):
                raise AssertionError(f"{what} must name the built program")
        if not os.path.exists(os.path.join(CERTS, "server.crt")):
            raise AssertionError(f"no local certificates in {CERTS}: scripts/test makes them")
        cls.workdir = make_workdir()
        cls.relay = Relay(cls.workdir)
        cls.relay.start()
        cls.receiver = Installation("receiver", cls.workdir)
        cls.sender = Installation("sender", cls.workdir)
        cls.receiver.start()
        cls.sender.start()

    @classmethod
    def tearDownClass(cls):
        for installation in (cls.receiver, cls.sender):
            installation.close()
        cls.relay.stop()
        remove_workdir(cls.workdir)

    def uid_of(self, installation):
        """The UID the installation shows in its footer once connected."""
        footer = installation.wait_for_text(lambda text: text.startswith("UUID: ") and UID_PATTERN.search(text))
        return UID_PATTERN.search(footer).group(0)

    def assert_every_control_named(self, installation):
        unnamed = [c for c in installation.controls() if c["role"] in INTERACTIVE_ROLES and not c["name"].strip()]
        self.assertEqual(unnamed, [], f"{installation.name}: interactive controls without a name")

    def test_01_receiver_shows_its_uid_and_sender_opens_source(self):
        receiver_uid = self.uid_of(self.receiver)
        self.assert_every_control_named(self.receiver)
        # A screen reader's "Press" works as a click does.
        self.receiver.press("Приемник")
        shown = self.receiver.wait_for_text(lambda text: text.startswith("UID: "))
        self.assertEqual(shown, "UID: " + receiver_uid)
        self.assert_every_control_named(self.receiver)

        sender_uid = self.uid_of(self.sender)
        self.assertNotEqual(sender_uid, receiver_uid)
        self.sender.click("Источник")
        self.assert_every_control_named(self.sender)

    def test_02_sender_delivers_a_typed_code(self):
        receiver_uid = self.uid_of(self.receiver)
        # The sender is on its target screen (test_01): the receiver's UID typed, then a code sent to it.
        self.sender.click("UID получателя", role="text")
        self.sender.type(receiver_uid)
        self.sender.click("Продолжить")
        self.sender.wait_for_text(lambda text: text == "UID получателя: " + receiver_uid)
        self.assert_every_control_named(self.sender)
        self.sender.click("Данные кода", role="text")
        self.sender.type("4600000000001")
        self.sender.click("Отправить")
        # Acknowledged by the relay: the notice, and the attempt at the top of the history.
        self.sender.wait_for_text(lambda text: text.startswith("Доставлено · "))
        self.sender.wait_for_text(lambda text: text == "4600000000001")
        self.assert_every_control_named(self.sender)

    def test_09_restart_keeps_both_uids(self):
        before = {i.name: self.uid_of(i) for i in (self.receiver, self.sender)}
        for installation in (self.receiver, self.sender):
            installation.stop()
            installation.start()
        after = {i.name: self.uid_of(i) for i in (self.receiver, self.sender)}
        self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
