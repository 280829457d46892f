"""The scheduled-run examples of docs/scheduled: the systemd service reads a parameter file with
the console in UTF-8, keeps a large run in the journal and alerts on every result that needs a
person (12 among them); the cron line and the task keep every run's console; the README shows
the lines as the files hold them."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCHEDULED = "docs/scheduled"


def read(relative):
    with open(os.path.join(REPO, *relative.split("/")), encoding="utf-8") as handle:
        return handle.read()


def unit_settings(text):
    """The key = value lines of a systemd unit, as (key, value) pairs in order."""
    return [tuple(part.strip() for part in line.split("=", 1))
            for line in text.split("\n") if "=" in line and not line.startswith("#")]


class SystemdService(unittest.TestCase):
    def setUp(self):
        self.settings = unit_settings(read(f"{SCHEDULED}/finvsort.service"))

    def values(self, key):
        return [value for name, value in self.settings if name == key]

    def test_the_journal_gets_utf8_and_the_others_keep_their_console(self):
        self.assertEqual(self.values("ExecStart"), ["/usr/bin/finvsort Param-systemd.txt"])
        plain = read(f"{SCHEDULED}/Param.txt")
        service = read(f"{SCHEDULED}/Param-systemd.txt")
        # The service's file is Param.txt with the key given; Param.txt leaves it out, so the
        # cron line and the task print code page 850 as before.
        self.assertRegex(service, r"(?m)^ConsoleEncoding = UTF-8$")
        self.assertNotRegex(plain, r"(?im)^\s*ConsoleEncoding\s*=")
        self.assertEqual(service.split("ConsoleEncoding = UTF-8\n", 1)[1],
                         plain.split("# ConsoleEncoding = UTF-8\n", 1)[1])

    def test_a_large_run_fits_the_rate_limit(self):
        # A run of 150,000 messages reports as many lines within seconds.
        self.assertEqual(self.values("LogRateLimitIntervalSec"), ["30s"])
        self.assertGreaterEqual(int(self.values("LogRateLimitBurst")[0]), 200_000)

    def test_results_that_need_a_person_start_the_alert(self):
        self.assertEqual(self.values("SuccessExitStatus"), ["10"])  # 12 is a failure
        self.assertEqual(self.values("OnFailure"), ["finvsort-alert@%n.service"])
        alert = unit_settings(read(f"{SCHEDULED}/finvsort-alert@.service"))
        self.assertIn(("Type", "oneshot"), alert)
        self.assertTrue(any(name == "ExecStart" and "%i" in value for name, value in alert))

    def test_systemd_takes_the_units(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is missing: the units are not verified")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ["finvsort.service", "finvsort.timer", "finvsort-alert@.service"]:
            text = read(f"{SCHEDULED}/{name}").replace("/usr/bin/finvsort ", "/bin/true ")
            with open(os.path.join(folder, name), "w", encoding="utf-8") as handle:
                handle.write(text)
        os.symlink("finvsort-alert@.service", os.path.join(folder, "finvsort-alert@finvsort.service"))
        result = subprocess.run(
            [analyze, "verify", "finvsort.service", "finvsort.timer", "finvsort-alert@finvsort.service"],
            cwd=folder, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.strip(), "")


class ConsoleKept(unittest.TestCase):
    def test_cron_appends_every_run_to_the_file_of_its_day(self):
        cron = read(f"{SCHEDULED}/finvsort.cron")
        line = re.search(r"(?m)^15 6 .*$", cron).group(0)
        self.assertIn('/usr/bin/finvsort >>"console-$(date +\\%Y-\\%m-\\%d).txt" 2>&1', line)
        self.assertIn("\n      " + line + "\n", read("README.md"))

    def test_the_task_runs_its_command_file_which_appends(self):
        task = read(f"{SCHEDULED}/finvsort-task.xml")
        self.assertIn(r"<Command>C:\Program Files\finvsort\finvsort-task.cmd</Command>", task)
        command = read(f"{SCHEDULED}/finvsort-task.cmd")
        self.assertRegex(command, r'"%~dp0finvsort\.exe" >>"console-%day%\.txt" 2>&1')
        self.assertIn("exit /b %errorlevel%", command)


if __name__ == "__main__":
    unittest.main()
