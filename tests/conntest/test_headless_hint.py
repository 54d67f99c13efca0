"""The headless service on a first run: with no HttpServer in the settings
(a fresh home, or a settings file without it) it says on standard error
which setting to set and where --help tells more, and serves all the same;
once the URL is set, no such line."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
import e2e_harness as h  # noqa: E402

HINT = re.compile(r"^vazivod-ovidad: the setting HttpServer \(the web-mail "
                  r"service's HTTPMail URL\) is not set in the settings file "
                  r"(\S+); see --help$", re.M)


class HeadlessHint(unittest.TestCase):
    def run_bridge(self, values):
        """Starts the bridge on a fresh home (with a settings file of
        `values` unless None) until it listens; returns its stderr."""
        folder = tempfile.mkdtemp(prefix="conntest-hint-")
        config = os.path.join(folder, "config")
        settings = os.path.join(config, "Quorvin", "Larkpen",
                                "PellamSetting.reg")
        if values is not None:
            os.makedirs(os.path.dirname(settings))
            with open(settings, "w", newline="") as f:
                f.write(h.settings_text(values))
        env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=folder)
        bridge = h.Process("bridge", [h.bridge_program(), "--port", "0"],
                           folder, env)
        try:
            h.wait_for(lambda: "Listening on port" in bridge.stdout()
                       or not bridge.alive(), h.STEP_TIMEOUT, "the bridge")
            self.assertTrue(bridge.alive(), h.read_text(bridge.stderr_path))
        finally:
            self.assertEqual(bridge.stop(), 0)
        return h.read_text(bridge.stderr_path), settings

    def test_fresh_home(self):
        err, settings = self.run_bridge(None)
        found = HINT.findall(err)
        self.assertEqual(found, [settings], err)

    def test_settings_without_the_url(self):
        err, settings = self.run_bridge({"POP3Port": 1110})
        self.assertEqual(HINT.findall(err), [settings], err)

    def test_empty_url(self):
        err, settings = self.run_bridge({"HttpServer": ""})
        self.assertEqual(HINT.findall(err), [settings], err)

    def test_old_default_url(self):
        err, settings = self.run_bridge(
            {"HttpServer": "http://services.msn.com/svcs/hotmail/httpmail.asp"})
        self.assertEqual(HINT.findall(err), [settings], err)

    def test_url_set(self):
        err, _ = self.run_bridge(
            {"HttpServer": "http://127.0.0.1:9/svcs/hotmail/httpmail.asp"})
        self.assertNotIn("HttpServer", err)

    def test_help_names_the_setting(self):
        import subprocess
        done = subprocess.run([h.bridge_program(), "--help"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0)
        self.assertIn("The setting HttpServer is the HTTPMail URL of the "
                      "web-mail service", done.stdout)


if __name__ == "__main__":
    h.main()
