"""The layer check on small fixture trees: each tree's exit status and the
file:line reports it must print, one row of the table per tree."""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")
FIXTURES = os.path.join(HERE, "fixtures")

# fixture, exit status, lines that must appear (each a prefix of one line of
# the output), and the number of reported faults.
CASES = [
    ("clean", 0, ["check_layers: 8 file(s), every include in layer order"], 0),
    ("upward", 1, [
        "core/db/db.h:3: includes tests/support/fake_db.h: product code must not include tests/",
        "foundation/runtime/log.h:3: includes core/db/db.h: foundation (layer 0) must not "
        "include core (layer 2, above it)",
        "check_layers: 2 include(s) out of layer order",
    ], 2),
    ("library_order", 1, [
        "meeting/audio/mixer.h:3: includes meeting/video/codec.h: meeting's audio library must "
        "not include meeting's video library, which it does not link",
        "meeting/session/session.h:2: includes meeting/room/room_links.h: meeting's session "
        "library must not include meeting's room library, which links it (an upward include)",
    ], 2),
    ("capture_meeting", 1, [
        "capture/core/capture_obj.h:2: includes meeting/streams/stream_pool.h: capture and "
        "meeting must not include each other",
        "meeting/capture_link/reader.h:2: includes capture/types/capture_types.h: meeting and "
        "capture must not include each other",
    ], 2),
    ("sideways", 1, [
        "comm/transport/http.h:2: includes platform/qt/adapter.h: comm and platform share "
        "layer 1",
    ], 1),
    ("allowed", 0, [
        "foundation/runtime/log.h:2: allowed: includes core/db/db.h:",
        "scripts/layer_allowlist.txt: note: 'ui/gone.h apps/main.h' no longer occurs",
        "check_layers: 1 file(s), every include in layer order (1 allowed",
    ], 0),
    ("bad_allowlist", 2, [], 0),
]


def run(fixture):
    return subprocess.run([sys.executable, "-B", SCRIPT, "--root", os.path.join(FIXTURES, fixture)],
                          capture_output=True, text=True, check=False)


class CheckLayersTest(unittest.TestCase):
    def test_fixtures(self):
        for fixture, status, lines, faults in CASES:
            with self.subTest(fixture=fixture):
                result = run(fixture)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                out = result.stdout.splitlines()
                for want in lines:
                    self.assertTrue(any(line.startswith(want) for line in out),
                                    f"missing {want!r} in:\n{result.stdout}")
                reported = [l for l in out if re.match(r"\S+:\d+: includes ", l)]
                self.assertEqual(len(reported), faults, result.stdout)

    def test_a_malformed_allowlist_names_its_line(self):
        result = run("bad_allowlist")
        self.assertIn("layer_allowlist.txt:1: expected", result.stderr)

    def test_a_missing_root_is_a_usage_error(self):
        result = run("no_such_tree")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no such folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
