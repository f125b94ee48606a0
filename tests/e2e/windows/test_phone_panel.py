"""The receiver's UID screen at the size the window opens with: the UID's own QR code for a source device and,
beside it, the phone panel's code for a phone's camera app, both in view with the button that goes on. Each
code is read off the screen as a camera reads it: the phone's holds the web form's link for this receiver's
UID, which the panel also shows as text."""
import os
import shutil
import subprocess
import time
import unittest

import user_flows as flows
from quill_session import RELAY_PORT, WAIT_TIMEOUT, DriverError
from stand import set_up_one_installation

UID_CODE = "QR-код публичного UID устройства"
PHONE_CODE = "QR-код ссылки для телефона"
FIRST_WINDOW_SIZE = [1024, 720]


class PhonePanelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in ("ffmpeg", "zbarimg"):
            if shutil.which(program) is None:
                raise AssertionError(f"{program} is needed to read the codes off the screen")
        set_up_one_installation(cls, "receiver")
        # Not resized: the screen as a user first meets it.
        cls.installation.start(size=None)

    def place(self, name=None, role=None):
        """The extents of the one showing control with this name (any name when None) and role."""
        found = [c["extents"] for c in self.installation.controls(["role", "name", "extents"])
                 if (name is None or c["name"] == name) and (role is None or c["role"] == role)]
        self.assertEqual(len(found), 1, f"controls named {name!r} of role {role!r}")
        return found[0]

    def grab(self, extents, path):
        """Copies that part of the installation's display into a PNG, as it is on the screen now."""
        x, y, width, height = extents
        # Run in the installation's session, where DISPLAY names its X display.
        grab = ('exec ffmpeg -nostdin -loglevel error -f x11grab -video_size "$1" -i "$DISPLAY+$2" '
                '-frames:v 1 -y "$3"')
        helper, _ = self.installation.run_helper(["sh", "-c", grab, "grab", f"{width}x{height}", f"{x},{y}", path],
                                                 read_line=True)
        return self.installation.end_helper(helper) == 0

    def read_code(self, name):
        """The text of the QR code the control shows, read from a crop of the screen; retried while the
        window may still be drawing it."""
        path = os.path.join(self.workdir, "code.png")
        deadline = time.monotonic() + WAIT_TIMEOUT
        while True:
            if self.grab(self.place(name), path):
                read = subprocess.run(["zbarimg", "--nodbus", "-q", "--raw", path], capture_output=True, text=True)
                if read.returncode == 0 and read.stdout:
                    return read.stdout.removesuffix("\n")
            if time.monotonic() > deadline:
                raise DriverError(f"no QR code could be read where {name!r} is shown")
            time.sleep(0.5)

    def test_uid_screen_shows_the_phone_link_beside_the_uid(self):
        app = self.installation
        uid = flows.footer_uid(app)
        self.assertEqual(flows.open_uid_screen(app), uid)
        app.wait("Телефон как сканер")
        link = f"https://localhost:{RELAY_PORT}/app/?to={uid}"
        app.wait_for_text(lambda text: text == link)
        self.assertEqual(flows.unnamed_controls(app), [], "interactive controls without a name")

        # Both codes and the button are in view at the first size, without scrolling, side by side.
        frame = self.place(role="frame")
        self.assertEqual(frame[2:], FIRST_WINDOW_SIZE)
        places = {name: self.place(name) for name in (UID_CODE, PHONE_CODE)}
        places["Продолжить"] = self.place("Продолжить", role="push button")
        for name, (x, y, width, height) in places.items():
            self.assertTrue(frame[0] <= x and x + width <= frame[0] + frame[2] and
                            frame[1] <= y and y + height <= frame[1] + frame[3],
                            f"{name} at {[x, y, width, height]} lies outside the window {frame}")
        self.assertGreaterEqual(places[PHONE_CODE][0], places[UID_CODE][0] + places[UID_CODE][2],
                                "the phone's code stands right of the UID's")

        self.assertEqual(self.read_code(UID_CODE), uid)
        self.assertEqual(self.read_code(PHONE_CODE), link)


if __name__ == "__main__":
    unittest.main()
