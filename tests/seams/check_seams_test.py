"""The seam check on small trees written for each case: the exit status and
the reports it must print, one row of the table per tree."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_seams.py")

# A product class whose public members the program uses: one in its own
# file by its bare name, one from another file, an overload pair, and a
# common name another class of the product uses; a private member.
AGENT_H = ("comm/agent.h", """\
class TAgent {
 public:
  void Push(int aValue);
  void Push(const char* aText);
  int WaitingCount() const { return FCount; }
  int Size() const;
  void Start();

 private:
  int FInternal() const;
  int FCount = 0;
};
""")
AGENT_CPP = ("comm/agent.cpp", """\
#include "comm/agent.h"
void TAgent::Push(int aValue) { FCount += aValue; }
void TAgent::Push(const char*) { Start(); }
int TAgent::Size() const { return FCount; }
void TAgent::Start() {}
int TAgent::FInternal() const { return 0; }
""")
USER_CPP = ("core/user.cpp", """\
#include "comm/agent.h"
struct TList { int Size() const; };
int Use(TAgent& a, TList& l) { a.Push(1); return a.WaitingCount() + l.Size(); }
""")
TEST_CPP = ("tests/agent_test.cpp", """\
TEST(Agent, Counts) { TAgent a; a.Push("x"); EXPECT_EQ(a.Size(), 0); a.FInternal(); }
""")
BASE = [AGENT_H, AGENT_CPP, USER_CPP, TEST_CPP]


def with_header(text):
    """BASE with comm/agent.h's class given one more public member."""
    return [("comm/agent.h", AGENT_H[1].replace("  void Start();\n", "  void Start();\n" + text))
            ] + BASE[1:]


SEAM = ("  // Requests made so far.\n  int RequestCount() const { return FCount; }\n")
SEAM_TEST = ("tests/count_test.cpp", "TEST(A, B) { TAgent a; EXPECT_EQ(a.RequestCount(), 0); }\n")

CASES = [
    # (name, files, exit status, parts every report must hold, in order)
    ("members the program uses", BASE, 0, ["no new seam"]),
    ("a member only tests use", with_header(SEAM) + [SEAM_TEST], 1,
     ["comm/agent.h:9: TAgent::RequestCount: public, and used only from tests/"]),
    ("its out-of-class definition is no use",
     with_header("  int RequestCount() const;\n") + [SEAM_TEST,
     ("comm/count.cpp", "int TAgent::RequestCount() const { return 0; }\n")], 1,
     ["TAgent::RequestCount: public, and used only from tests/"]),
    ("a qualified call with a lambda, or in a condition, is a use",
     with_header("  static void Ask(int aType, void (*aThen)(int));\n"
                 "  static bool Ready(int aType);\n") + [
         ("core/ask.cpp", "void F() {\n  return;\n  TAgent::Ask(1, [](int aType) {\n"
                          "    (void)aType;\n  });\n  if (TAgent::Ready(2)) {\n  }\n}\n"),
         ("tests/ask_test.cpp", "TEST(A, K) { TAgent::Ask(0, nullptr); TAgent::Ready(0); }\n")],
     0, ["no new seam"]),
    ("a member nobody uses is not this check's", with_header(SEAM), 0, ["no new seam"]),
    ("a comment says it is for tests",
     with_header("  // For tests: the count.\n  int Count2() const;\n") +
     [("comm/c2.cpp", "int X(TAgent& a) { return a.Count2(); }\n")], 1,
     ['comm/agent.h:8: a comment says this is there for tests ("For tests")']),
    ("tests drive its steps", with_header("  // aStart false: tests drive its steps.\n"), 1,
     ['comm/agent.h:8: a comment says this is there for tests ("tests drive")']),
    ("a library for other programs is outside",
     [("telephony/line.h", "class TLine {\n public:\n  int Probe() const;\n};\n"),
      ("tests/line_test.cpp", "TEST(L, P) { TLine l; l.Probe(); }\n")], 0, ["no new seam"]),
    ("allowed with a reason",
     with_header(SEAM) + [SEAM_TEST, ("scripts/seam_allowlist.txt",
                                      "TAgent::RequestCount  the status page shows it\n")], 0,
     ["1 allowed"]),
    ("an allowed name no longer a seam", BASE + [("scripts/seam_allowlist.txt",
                                                   "TAgent::Gone  was shown\n")], 1,
     ["scripts/seam_allowlist.txt:1: TAgent::Gone is no longer found as a seam"]),
    ("an allowed entry without its reason", BASE + [("scripts/seam_allowlist.txt",
                                                      "TAgent::RequestCount\n")], 2,
     ["give the reason it stays"]),
    ("a comment allowed with a reason", with_header("  // tests drive it.\n") + [(
        "scripts/seam_allowlist.txt",
        "comm/agent.h: // tests drive it.  -- the status page reads it\n")], 0, ["1 allowed"]),
    ("an old list of seams to take out counts for nothing",
     with_header(SEAM) + [SEAM_TEST, ("scripts/seam_pending.txt", "TAgent::RequestCount\n")], 1,
     ["TAgent::RequestCount: public, and used only from tests/"]),
]


class CheckSeamsTest(unittest.TestCase):
    def test_cases(self):
        for name, files, status, parts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in files:
                    path = os.path.join(root, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                run = subprocess.run([sys.executable, "-B", SCRIPT, "--root", root],
                                     capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                at = 0
                for part in parts:
                    found = run.stdout.find(part, at)
                    self.assertGreaterEqual(found, 0, f"{part!r} in\n{run.stdout}")
                    at = found + len(part)


if __name__ == "__main__":
    unittest.main()
