"""One installation runs once: quill_post started again for the same user (same home) brings the running
window to the front and ends, and the relay sees one connection. A run that crashed leaves its lock and
socket behind; they do not stop the next start. Two copies forced to run side by side (a lock of their
own, the same profile and token) replace each other at the relay once, then stay quiet."""
import glob
import os
import tempfile
import time
import unittest

import user_flows as flows
from quill_session import QUILL_POST
from receiver_outputs import PASTE_TARGET
from stand import set_up_one_installation

TOPMOST_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "topmost_window.sh")


class SingleInstanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # At "info" the relay logs every registration and every connection a newer one replaced.
        set_up_one_installation(cls, "single", relay_log_level="info")
        cls.installation.start()

    def topmost_window_name(self):
        helper, line = self.installation.run_helper([TOPMOST_WINDOW], read_line=True)
        self.installation.end_helper(helper)
        return line

    def start_again(self):
        """quill_post started a second time in the same display, session and home; its exit code."""
        helper, _ = self.installation.run_helper(
            [QUILL_POST], env={"HOME": self.installation.home, "XDG_CONFIG_HOME": self.installation.config_home,
                               "QT_QPA_PLATFORM": "xcb"})
        return self.installation.end_helper(helper)

    def test_1_a_second_start_raises_the_first_and_ends(self):
        uid = flows.footer_uid(self.installation)
        # The user works in another program, whose window covers Quillpost's.
        target, first = self.installation.run_helper([PASTE_TARGET], read_line=True)
        self.addCleanup(self.installation.end_helper, target)
        self.assertNotEqual(self.topmost_window_name(), "Quillpost", first)

        self.assertEqual(self.start_again(), 0)
        # The stacking order, not the focus: without a window manager the X server refuses Qt's focus request
        # (it carries the time of Quillpost's last event, older than the other program's focus); on a desktop
        # the window manager grants the activation.
        self.assertEqual(self.topmost_window_name(), "Quillpost")
        self.assertEqual(flows.footer_uid(self.installation), uid)
        self.assertEqual(self.relay.event_count("device_registered"), 1)
        self.assertEqual(self.relay.event_count("session_replaced"), 0)

    def test_2_a_crashed_run_does_not_block_the_next_start(self):
        uid = flows.footer_uid(self.installation)
        self.installation.stop(kill=True)
        # Without a runtime folder from the session the app keeps its lock in a private folder of the cache.
        cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        runtime = os.environ.get("XDG_RUNTIME_DIR") or os.path.join(cache, "quillpost-run")
        self.assertTrue(glob.glob(os.path.join(runtime, "quillpost-*.lock")), "the lock the crash left")
        self.installation.start()
        self.assertEqual(flows.footer_uid(self.installation), uid)
        # The new run answers a further start as the first one did.
        self.assertEqual(self.start_again(), 0)
        self.assertEqual(self.relay.event_count("device_registered"), 1)
        self.assertEqual(self.relay.event_count("session_replaced"), 0)

    def test_3_two_copies_forced_to_run_replace_each_other_once(self):
        flows.footer_uid(self.installation)
        replaced = self.relay.event_count("session_replaced")
        # A runtime folder of its own gives the second copy a lock and socket of its own.
        runtime = tempfile.mkdtemp(dir=self.workdir)
        copy, _ = self.installation.run_helper(
            ["sh", "-c", '"$0" & read _; kill $!; wait $!', QUILL_POST],
            env={"HOME": self.installation.home, "XDG_CONFIG_HOME": self.installation.config_home,
                 "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "xcb"})
        self.addCleanup(self.installation.end_helper, copy)
        # The older window gives way and says so.
        self.installation.wait("Подключиться здесь")
        time.sleep(10)  # more than three retry delays: room for the turns that must not come
        self.assertEqual(self.relay.event_count("session_replaced") - replaced, 1)
        self.assertEqual(self.relay.event_count("device_registered"), 1)


if __name__ == "__main__":
    unittest.main()
