#!/usr/bin/env python3
"""test_times.py on a JUnit file of the kind ctest writes: every verdict,
the order by time, the families' sums and the output file."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_times  # noqa: E402

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6" failures="1" disabled="1" skipped="2" hostname="" time="97"
\ttimestamp="2026-12-17T12:36:30">
\t<testcase name="smoke.bridge" classname="smoke.bridge" time="52.25" status="run">
\t\t<system-out>ok: message box 0 opens</system-out>
\t</testcase>
\t<testcase name="web.boot" classname="web.boot" time="80.5" status="fail">
\t\t<failure message=""/>
\t\t<system-out>1 failed</system-out>
\t</testcase>
\t<testcase name="Devices/DataMoveKilled.SameDevice/0" classname="Devices/DataMoveKilled.SameDevice/0" time="1.5"
\t\tstatus="run"><system-out></system-out></testcase>
\t<testcase name="smoke.root-only" classname="smoke.root-only" time="0.03" status="notrun">
\t\t<skipped message="SKIP_RETURN_CODE=77"/>
\t</testcase>
\t<testcase name="web.off" classname="web.off" time="0" status="disabled"><system-out>Disabled</system-out></testcase>
\t<testcase name="smoke.ready" classname="smoke.ready" time="10" status="run"><system-out></system-out></testcase>
</testsuite>
"""

EXPECTED = """6 entries, 144.3 s of entry time in 97.0 s of wall time
  web: 2 entries, 80.5 s
  smoke: 3 entries, 62.3 s
  Devices: 1 entry, 1.5 s

80.50  failed   web.boot
52.25  passed   smoke.bridge
10.00  passed   smoke.ready
 1.50  passed   Devices/DataMoveKilled.SameDevice/0
 0.03  skipped  smoke.root-only
 0.00  skipped  web.off
"""


class TestTimes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.junit = os.path.join(self.folder.name, 'results.xml')
        with open(self.junit, 'w', encoding='utf-8') as out:
            out.write(JUNIT)

    def tearDown(self):
        self.folder.cleanup()

    def test_entries_and_their_verdicts(self):
        wall, entries = test_times.read_entries(self.junit)
        self.assertEqual(wall, 97.0)
        self.assertEqual(sorted(entries, key=lambda entry: entry[2]), [
            (1.5, 'passed', 'Devices/DataMoveKilled.SameDevice/0'),
            (52.25, 'passed', 'smoke.bridge'),
            (10.0, 'passed', 'smoke.ready'),
            (0.03, 'skipped', 'smoke.root-only'),
            (80.5, 'failed', 'web.boot'),
            (0.0, 'skipped', 'web.off'),
        ])

    def test_table_slowest_first_with_the_families(self):
        self.assertEqual(test_times.table(*test_times.read_entries(self.junit)), EXPECTED)

    def test_written_to_the_output_file(self):
        written = os.path.join(self.folder.name, 'test-times.txt')
        run = subprocess.run([sys.executable, os.path.join(HERE, 'test_times.py'), self.junit, written],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(written, encoding='utf-8') as result:
            self.assertEqual(result.read(), EXPECTED)

    def test_no_run_no_table(self):
        empty = os.path.join(self.folder.name, 'empty.xml')
        with open(empty, 'w', encoding='utf-8') as out:
            out.write('<?xml version="1.0"?><site/>')
        with self.assertRaises(ValueError):
            test_times.read_entries(empty)


if __name__ == '__main__':
    unittest.main()
