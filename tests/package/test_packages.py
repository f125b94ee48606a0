"""The Debian packages made by CPack from this build tree: their names, the files each holds, their
dependencies and maintainer scripts, what lintian, desktop-file-validate, appstreamcli and systemd-analyze
say about them, and the packaged programs run from the unpacked tree (the app's window under Xvfb, the
relay with the packaged configuration over TLS)."""
import glob
import json
import os
import re
import shlex
import shutil
import ssl
import subprocess
import tempfile
import unittest
import urllib.request

BINARY_DIR = os.environ["QUILL_BINARY_DIR"]
CERTS = os.environ["QUILL_CERTS_DIR"]
VERSION = os.environ["QUILL_VERSION"]
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
TRIPLET = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True,
                         check=True).stdout.strip()
ICON = "org.quillpost.Quillpost"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

EXPECTED_FILES = {
    "quillpost": {
        "usr/bin/quill_post",
        f"usr/lib/{TRIPLET}/quillpost/libApp.so",
        f"usr/lib/{TRIPLET}/quillpost/libQuillpostPlatform.so",
        f"usr/lib/{TRIPLET}/quillpost/qml/Quillpost/libAppplugin.so",
        f"usr/lib/{TRIPLET}/quillpost/qml/Quillpost/qmldir",
        f"usr/lib/{TRIPLET}/quillpost/qml/Quillpost/App.qmltypes",
        f"usr/lib/{TRIPLET}/quillpost/libQuillpostCamera.so",
        f"usr/lib/{TRIPLET}/quillpost/qml/Quillpost/Camera/libQuillpostCameraplugin.so",
        f"usr/lib/{TRIPLET}/quillpost/qml/Quillpost/Camera/qmldir",
        f"usr/lib/{TRIPLET}/quillpost/qml/Quillpost/Camera/QuillpostCamera.qmltypes",
        f"usr/share/applications/{ICON}.desktop",
        f"usr/share/metainfo/{ICON}.metainfo.xml",
        f"usr/share/icons/hicolor/scalable/apps/{ICON}.svg",
        *(f"usr/share/icons/hicolor/{n}x{n}/apps/{ICON}.png" for n in ICON_SIZES),
        "usr/share/doc/quillpost/copyright",
        "usr/share/doc/quillpost/changelog.gz",
    },
    "quill-relay": {
        "usr/bin/quill_relay",
        "etc/quill-relay/quill-relay.conf",
        "etc/quill-relay/policy.json",
        "lib/systemd/system/quill-relay.service",
        "usr/share/doc/quill-relay/README.md",
        "usr/share/doc/quill-relay/copyright",
        "usr/share/doc/quill-relay/changelog.gz",
    },
}

# The relay's package also holds the built web form; its asset names carry content hashes, so the test checks
# what every build has rather than a list of names.
WEB_ROOT = "usr/share/quill-relay/web"
WEB_FILES = {"index.html", "index.html.gz", "index.html.br"}

# Loaded at run time (not seen by dpkg-shlibdeps), and a few that dpkg-shlibdeps must have found.
EXPECTED_DEPENDS = {
    "quillpost": ["qml6-module-qtquick", "qml6-module-qtquick-controls", "qml6-module-qtquick-templates",
                  "qml6-module-qtquick-layouts", "qml6-module-qtquick-window", "qml6-module-qtqml-workerscript",
                  "qml6-module-qtmultimedia", "gstreamer1.0-plugins-good", "fonts-roboto-unhinted",
                  "libqt6core6", "libqt6quick6", "libqt6keychain1", "libserialport0", "libc6"],
    "quill-relay": ["procps", "libssl3", "libsqlite3-0", "libboost-program-options1.81.0", "libpq5",
                    "libhiredis0.14", "libc6"],
}

# Lintian warnings accepted: there are no manual pages yet (--help answers); anything else of warning level
# fails.
ACCEPTED_LINTIAN = {
    "quillpost": {"no-manual-page"},
    "quill-relay": {"no-manual-page"},
}


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def without_display():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return env


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="quill-packages-")
        cls.addClassCleanup(shutil.rmtree, cls.workdir, ignore_errors=True)
        made = run(["cpack", "--config", os.path.join(BINARY_DIR, "CPackConfig.cmake"), "-B", cls.workdir])
        if made.returncode != 0:
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        cls.debs, cls.trees = {}, {}
        for name in EXPECTED_FILES:
            found = glob.glob(os.path.join(cls.workdir, f"{name}_*.deb"))
            if len(found) != 1:
                raise AssertionError(f"{name}: expected one package, found {found}")
            cls.debs[name] = found[0]
            cls.trees[name] = os.path.join(cls.workdir, "tree", name)
            os.makedirs(cls.trees[name])
            subprocess.run(["dpkg-deb", "-x", found[0], cls.trees[name]], check=True)

    def field(self, name, field):
        return run(["dpkg-deb", "-f", self.debs[name], field], check=True).stdout.strip()

    def test_file_names_and_versions(self):
        for name, path in self.debs.items():
            with self.subTest(name):
                self.assertEqual(os.path.basename(path), f"{name}_{VERSION}_{ARCH}.deb")
                self.assertEqual(self.field(name, "Version"), VERSION)

    def test_files_each_package_holds(self):
        for name, tree in self.trees.items():
            with self.subTest(name):
                held = {os.path.relpath(os.path.join(folder, f), tree)
                        for folder, _, files in os.walk(tree) for f in files}
                web = {os.path.relpath(f, WEB_ROOT) for f in held if f.startswith(WEB_ROOT + "/")}
                self.assertEqual(held - {os.path.join(WEB_ROOT, f) for f in web}, EXPECTED_FILES[name])
                if name == "quill-relay":
                    self.assertLessEqual(WEB_FILES, web)
                    self.assertTrue(any(re.fullmatch(r"assets/.+-[\w-]{8}\.js", f) for f in web), sorted(web))
                else:
                    self.assertEqual(web, set())

    def test_dependencies(self):
        for name, wanted in EXPECTED_DEPENDS.items():
            with self.subTest(name):
                depends = {re.split(r"[ (]", d.strip())[0] for d in self.field(name, "Depends").split(",")}
                self.assertEqual([d for d in wanted if d not in depends], [], self.field(name, "Depends"))

    def test_relay_conffiles_and_maintainer_scripts(self):
        control = os.path.join(self.workdir, "control")
        subprocess.run(["dpkg-deb", "-e", self.debs["quill-relay"], control], check=True)
        with open(os.path.join(control, "conffiles")) as conffiles:
            self.assertEqual(conffiles.read().split(),
                             ["/etc/quill-relay/quill-relay.conf", "/etc/quill-relay/policy.json"])
        for script in ("postinst", "prerm", "postrm"):
            self.assertTrue(os.access(os.path.join(control, script), os.X_OK), script)
            self.assertEqual(run(["sh", "-n", os.path.join(control, script)]).returncode, 0, script)

    def test_lintian(self):
        for name, path in self.debs.items():
            with self.subTest(name):
                result = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", path])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                tags = {}
                for line in result.stdout.splitlines():
                    match = re.match(r"^([EW]): \S+: (\S+)", line)
                    if match:
                        tags.setdefault(match.group(2), match.group(1))
                unexpected = {tag for tag in tags if tag not in ACCEPTED_LINTIAN[name]}
                self.assertEqual(unexpected, set(), result.stdout)

    def test_desktop_entry_and_metainfo(self):
        share = os.path.join(self.trees["quillpost"], "usr/share")
        desktop = os.path.join(share, "applications", f"{ICON}.desktop")
        result = run(["desktop-file-validate", desktop])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic",
                      os.path.join(share, "metainfo", f"{ICON}.metainfo.xml")])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("W:", result.stdout)
        self.assertNotIn("E:", result.stdout)
        for size in ICON_SIZES:
            identify = run(["file", os.path.join(share, f"icons/hicolor/{size}x{size}/apps/{ICON}.png")])
            self.assertIn(f"PNG image data, {size} x {size}", identify.stdout)

    def test_systemd_unit(self):
        unit = os.path.join(self.trees["quill-relay"], "lib/systemd/system/quill-relay.service")
        # The program is checked where the package is installed (scripts/check-installed-packages); here
        # it is not in /usr/bin, and that is all systemd-analyze may find.
        result = run(["systemd-analyze", "verify", unit])
        complaints = [line for line in (result.stdout + result.stderr).splitlines()
                      if line != "quill-relay.service: Command /usr/bin/quill_relay is not executable: "
                                 "No such file or directory"]
        self.assertEqual(complaints, [])
        result = run(["systemd-analyze", "security", "--offline=true", unit])
        exposure = re.search(r"Overall exposure level for quill-relay.service: (\d+\.\d+)", result.stdout)
        self.assertIsNotNone(exposure, result.stdout + result.stderr)
        self.assertLessEqual(float(exposure.group(1)), 2.0, result.stdout)

    def test_app_answers_its_command_line_without_a_display(self):
        app = os.path.join(self.trees["quillpost"], "usr/bin/quill_post")
        cases = [(["--version"], 0, f"Quillpost {VERSION}\n", ""),
                 (["--help"], 0, "--version", ""),
                 (["--colour"], 2, "", "Unknown option 'colour'"),
                 (["extra"], 2, "", "takes no arguments")]
        for argv, code, out, err in cases:
            with self.subTest(argv):
                result = run([app, *argv], env=without_display(), timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(out, result.stdout)
                self.assertIn(err, result.stderr)

    def test_app_from_the_unpacked_tree_shows_its_window(self):
        home = os.path.join(self.workdir, "home")
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"), QT_QPA_PLATFORM="xcb")
        env.pop("QML_IMPORT_PATH", None)
        app = subprocess.Popen([os.path.join(self.trees["quillpost"], "usr/bin/quill_post")], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            # Waits until the program maps its window, or ends (a missing QML module ends it).
            found = run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid)], timeout=180)
        finally:
            app.terminate()
            output = app.communicate(timeout=30)[0]
        self.assertEqual(found.returncode, 0, output)

    def test_relay_configuration_names_the_web_form(self):
        with open(os.path.join(self.trees["quill-relay"], "etc/quill-relay/quill-relay.conf")) as conf:
            self.assertIn(f"web-root = /{WEB_ROOT}", conf.read().splitlines())
        with open(os.path.join(self.trees["quill-relay"], "etc/quill-relay/policy.json")) as policy:
            self.assertIn("web", json.load(policy)["platforms"])

    def test_relay_runs_with_the_packaged_configuration(self):
        tree = self.trees["quill-relay"]
        with open(os.path.join(tree, "lib/systemd/system/quill-relay.service")) as unit:
            exec_start = next(line for line in unit.read().splitlines() if line.startswith("ExecStart="))
        argv = shlex.split(exec_start[len("ExecStart="):])
        self.assertEqual(argv[0], "/usr/bin/quill_relay")
        # The unit's own command line, with the unpacked files and the test certificates; the command line
        # wins over the packaged file for what must differ here.
        argv = [os.path.join(tree, "usr/bin/quill_relay")] + [
            a.replace("/etc/quill-relay/", os.path.join(tree, "etc/quill-relay/")).replace("%d", CERTS)
            for a in argv[1:]]
        argv += ["--listen", "127.0.0.1", "--port", "0", "--admin-listen", "127.0.0.1:0",
                 "--db", os.path.join(self.workdir, "relay.db"),
                 "--policy", os.path.join(tree, "etc/quill-relay/policy.json"),
                 "--web-root", os.path.join(tree, WEB_ROOT)]
        relay = subprocess.Popen(argv, stderr=subprocess.PIPE, text=True)
        try:
            # What the relay loaded (the web form, say) is logged before it listens.
            listening = {}
            for line in relay.stderr:
                listening = json.loads(line)
                if listening.get("event") in ("listening", "startup_failed"):
                    break
            self.assertEqual(listening.get("event"), "listening", listening)
            context = ssl.create_default_context(cafile=os.path.join(CERTS, "ca.crt"))
            url = f"https://localhost:{listening['port']}/api/v1/client-policy?platform=linux&version=1.0.0&build=1"
            with urllib.request.urlopen(url, context=context, timeout=30) as answer:
                self.assertEqual(json.loads(answer.read())["status"], "supported")
            with urllib.request.urlopen(f"https://localhost:{listening['port']}/app/", context=context,
                                        timeout=30) as answer:
                self.assertEqual(answer.headers["Content-Type"], "text/html; charset=utf-8")
                self.assertIn("script-src 'self'", answer.headers["Content-Security-Policy"])
                self.assertIn(b"<quillpost-app>", answer.read())
            admin = f"http://127.0.0.1:{listening['admin_port']}/readyz"
            with urllib.request.urlopen(admin, timeout=30) as answer:
                self.assertEqual(answer.read(), b"ready\n")
        finally:
            relay.terminate()
            relay.wait(30)


if __name__ == "__main__":
    unittest.main()
