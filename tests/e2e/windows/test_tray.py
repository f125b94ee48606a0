"""The tray icon as a desktop panel meets it: with a StatusNotifierWatcher on the session bus (a stand-in
for the panel) the running quill_post registers an item that tells the connection state, and its menu
shows the window and quits the program."""
import json
import os
import time
import unittest

import user_flows as flows
from quill_session import WAIT_TIMEOUT
from receiver_outputs import PASTE_TARGET
from stand import set_up_one_installation

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "status_notifier_watcher.py")
TOPMOST_WINDOW = os.path.join(HERE, "topmost_window.sh")


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_up_one_installation(cls, "tray")

    def ask_watcher(self, watcher, line):
        answer = json.loads(self.installation.ask_helper(watcher, line))
        self.assertTrue(answer["ok"], answer.get("error"))
        return answer["value"]

    def wait_for_item(self, watcher, predicate):
        deadline = time.monotonic() + WAIT_TIMEOUT
        while True:
            item = self.ask_watcher(watcher, "item") if self.ask_watcher(watcher, "items") else None
            if item and predicate(item):
                return item
            if time.monotonic() > deadline:
                self.fail(f"the tray item did not come to that state: {item}")
            time.sleep(0.2)

    def topmost_window_name(self):
        helper, line = self.installation.run_helper([TOPMOST_WINDOW], read_line=True)
        self.installation.end_helper(helper)
        return line

    def test_1_the_item_tells_the_state_and_its_menu_works(self):
        watcher, line = self.installation.run_helper(["/usr/bin/python3", WATCHER], read_line=True)
        self.addCleanup(self.installation.end_helper, watcher)
        self.assertEqual(line, "ready")
        self.installation.start()
        flows.footer_uid(self.installation)
        item = self.wait_for_item(watcher, lambda item: item["title"] == "Quillpost: подключено к серверу")
        self.assertEqual(item["dot"], "#2e7d32")
        self.assertEqual(item["status"], "Active")
        self.assertEqual(self.ask_watcher(watcher, "menu"), ["Показать окно", "Выход"])

        # The relay goes away: the item says so.
        self.relay.stop()
        self.wait_for_item(watcher, lambda item: item["title"] != "Quillpost: подключено к серверу"
                           and item["dot"] != "#2e7d32")
        self.relay.start()
        self.wait_for_item(watcher, lambda item: item["title"] == "Quillpost: подключено к серверу")

        # Another program covers the window; the menu brings it back on top.
        target, _ = self.installation.run_helper([PASTE_TARGET], read_line=True)
        self.addCleanup(self.installation.end_helper, target)
        self.assertNotEqual(self.topmost_window_name(), "Quillpost")
        self.ask_watcher(watcher, "click Показать окно")
        deadline = time.monotonic() + WAIT_TIMEOUT
        while self.topmost_window_name() != "Quillpost":
            self.assertLess(time.monotonic(), deadline, "the window did not come to the top")
            time.sleep(0.2)

        # "Выход" ends the program the ordinary way.
        self.ask_watcher(watcher, "click Выход")
        self.ask_watcher(watcher, "gone")
        self.assertEqual(self.installation.stop()["exitCode"], 0)


if __name__ == "__main__":
    unittest.main()
