"""The camera's libraries (the camera module, Qt Multimedia, ZXing-cpp, and what they pull in) are loaded when
the user first opens a camera page, not at start: the start screen and the sender's first screen map none
of them. The page then opens from the camera module and, with no camera in this display, says so."""
import re
import unittest

from stand import set_up_one_installation

CAMERA_LIBRARIES = re.compile(r"QuillpostCamera|Qt6Multimedia|ZXing|pulse|gst", re.IGNORECASE)
PAGE_TEXT = "Наведите камеру на QR-код устройства-приёмника"
NO_CAMERA = "Не удалось открыть камеру. Проверьте разрешение на её использование."


class CameraLoadingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_up_one_installation(cls, "camera")
        cls.installation.start()

    def camera_libraries(self):
        return [name for name in self.installation.libraries() if CAMERA_LIBRARIES.search(name)]

    def test_camera_libraries_load_with_the_first_camera_page(self):
        app = self.installation
        app.wait("Источник")
        self.assertEqual(self.camera_libraries(), [], "mapped on the start screen")
        app.click("Источник")
        app.wait("Сканировать QR-код")
        self.assertEqual(self.camera_libraries(), [], "mapped on the sender's first screen")

        app.click("Сканировать QR-код")
        app.wait(PAGE_TEXT)
        app.wait(NO_CAMERA)
        mapped = " ".join(self.camera_libraries())
        for library in ("libQuillpostCamera.so", "libQuillpostCameraplugin.so", "libQt6Multimedia.so",
                        "libZXing.so"):
            self.assertIn(library, mapped)
        app.key("Escape")
        app.wait(PAGE_TEXT, gone=True)
        # Opened again from the same component.
        app.click("Сканировать QR-код")
        app.wait(PAGE_TEXT)
        app.key("Escape")
        app.wait(PAGE_TEXT, gone=True)


if __name__ == "__main__":
    unittest.main()
