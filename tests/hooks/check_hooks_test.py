"""The hook check on small trees written for each case: the exit status and
the file:line reports it must print, one row of the table per tree."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_hooks.py")
COMPOSE = "tests/apps/voreltalk/program_compose_test.cpp"

ALIAS = ("foundation/cb.h", "using TCallback = std::function<void(int)>;\n")
# An environment with every kind of hook member (plain, alias, qualified
# alias, container, initialised with a lambda) and what is no hook (a method
# returning a function, a static, a value), walked in full.
ENV = ("core/env.h", """\
struct TEnv {
  std::function<void()> A;
  TCallback B;
  vorel::TCallback C;
  std::array<std::function<int()>, 2> D;
  std::function<void()> E = [] { Log("}"); };
  TCallback F, G = [](int) {};
  std::function<void()> Made() const;
  static std::function<void()> Shared;
  int Value = 0;
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("A", A);
    aVisit("B", B);
    aVisit("C", C);
    aVisit("D", D);
    aVisit("E", E);
    aVisit("F", F);
    aVisit("G", G);
  }
};
""")
# A class's hooks are its public ones; its private state is no hook.
OWNER = ("ui/owner.h", """\
class TOwner {
 public:
  std::function<void()> OnDone;
  template <class F>
  void forEachHook(F&& aVisit) const { aVisit("OnDone", OnDone); }
 private:
  std::function<void()> FPending;
};
""")
WALK = 'walk.Walk("TEnv", env);\nwalk.Walk("TOwner", owner);\n'

# name, files, exit status, lines that must appear (each a prefix of a line).
CASES = [
    ("clean", [ALIAS, ENV, OWNER, (COMPOSE, WALK)], 0,
     ["check_hooks: 2 structure(s), 8 hook(s), every one walked"]),
    ("unvisited", [ALIAS, (ENV[0], ENV[1].replace('    aVisit("C", C);\n', "")), OWNER,
                   (COMPOSE, WALK)], 1,
     ["core/env.h:4: TEnv.C: its forEachHook does not visit it",
      "check_hooks: 1 hook fault(s)"]),
    ("mislabelled", [ALIAS, (ENV[0], ENV[1].replace('aVisit("A", A)', 'aVisit("B", A)')), OWNER,
                     (COMPOSE, WALK)], 1,
     ["core/env.h:1: TEnv.forEachHook visits A as \"B\""]),
    ("no_walk", [("meeting/m.h", "namespace x {\nstruct TMediaArgs {\n  std::function<void()> Go;\n};\n}\n"),
                 (COMPOSE, "")], 1,
     ["meeting/m.h:3: TMediaArgs.Go: TMediaArgs has no forEachHook to visit it",
      "meeting/m.h:2: TMediaArgs: the composition test"]),
    ("not_walked", [ALIAS, ENV, OWNER, (COMPOSE, 'walk.Walk("TEnv", env);\n')], 1,
     ["ui/owner.h:1: TOwner: the composition test (" + COMPOSE + ") walks no TOwner"]),
    ("commented_walk", [ALIAS, ENV, OWNER, (COMPOSE, 'walk.Walk("TEnv", env);\n'
                                                    '// walk.Walk("TOwner", owner);\n')], 1,
     ["ui/owner.h:1: TOwner: the composition test"]),
    ("allowed", [ALIAS, ENV, OWNER, (COMPOSE, 'walk.Walk("TEnv", env);\n'),
                 ("scripts/hook_allowlist.txt", "# why\nTOwner  made per use\nTGone  went\n")], 0,
     ["ui/owner.h:1: allowed: TOwner is not walked by the composition test: made per use",
      "scripts/hook_allowlist.txt: note: 'TGone' is no environment structure",
      "check_hooks: 2 structure(s), 8 hook(s), every one walked (1 allowed)"]),
    ("bad_allowlist", [ENV, (COMPOSE, WALK), ("scripts/hook_allowlist.txt", "TOwner\n")], 2, []),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files:
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        return subprocess.run([sys.executable, "-B", SCRIPT, "--root", root],
                              capture_output=True, text=True, check=False)


class CheckHooksTest(unittest.TestCase):
    def test_cases(self):
        for name, files, status, lines in CASES:
            with self.subTest(case=name):
                result = run(files)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                out = result.stdout.splitlines()
                for want in lines:
                    self.assertTrue(any(line.startswith(want) for line in out),
                                    f"missing {want!r} in:\n{result.stdout}")


if __name__ == "__main__":
    unittest.main()
