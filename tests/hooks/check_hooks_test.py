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

# A manager under comm/ with hooks of every form; its private hooks and a
# private type's are its own state, a reference is the owner's hook.
MGR = ("comm/mgr.h", """\
class TChatRoomMgr {
 public:
  void Refresh();
  int Count = 0;
  std::function<void(int)> FOnAddEvent;
  TCallback FOnSync;
  const std::function<void()> Fixed = [] { Go(); };
  std::optional<TCallback> Picked;
  std::list<std::function<void(int)>> Listeners;
  std::shared_ptr<std::function<void()>> Shared;
  const std::function<void()>& Lent;
 private:
  struct TEntry {
    std::function<void()> Handler;
  };
  std::function<void()> FPending;
};
""")
# A structure of a .cpp file, bound in its constructor's list.
LOCAL = ("core/local.cpp", """\
namespace {
struct TLocal {
  std::function<void()> Fire;
  explicit TLocal(std::function<void()> aFire) : Fire(std::move(aFire)) {}
};
}  // namespace
""")
BIND = ("core/bind.cpp", """\
void Bind(TChatRoomMgr& m, TChatRoomMgr& a) {
  m.FOnAddEvent = [&m](int) { m.Refresh(); };
  m.FOnSync = [] { return true; };
  a.FOnSync = [] { return true; };
  m.Picked = Go;
  m.Listeners.push_back([](int) {});
  m.Shared = std::make_shared<std::function<void()>>(Go);
  m.FOnAddEvent == nullptr;
}
""")
RECORD = ("scripts/hook_bindings.txt", """\
# recorded
TChatRoomMgr.FOnAddEvent  core/bind.cpp
TChatRoomMgr.FOnSync  core/bind.cpp*2
TChatRoomMgr.Fixed  comm/mgr.h
TChatRoomMgr.Picked  core/bind.cpp
TChatRoomMgr.Listeners  core/bind.cpp
TChatRoomMgr.Shared  core/bind.cpp
TLocal.Fire  core/local.cpp
""")
# Another manager with a hook of the same name, and a class derived from it.
ROOM = ("comm/room.h", """\
class TRoomMgr {
 public:
  std::function<void(int)> FOnAddEvent;
};
class TBigRoomMgr : public TRoomMgr {};
""")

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
                 ("scripts/hook_allowlist.txt", "# why\nTOwner  made per use\nTGone  went\n"),
                 # Not walked, its hooks are checked where the program binds them.
                 ("apps/main.cpp", "void Run(TOwner& o) { o.OnDone = [] { Quit(); }; }\n"),
                 ("scripts/hook_bindings.txt", "TOwner.OnDone  apps/main.cpp\n")], 0,
     ["ui/owner.h:1: allowed: TOwner is not walked by the composition test: made per use",
      "scripts/hook_allowlist.txt: note: 'TGone' is no environment structure",
      "check_hooks: 2 structure(s), 8 hook(s), every one walked (1 allowed)"]),
    ("bad_allowlist", [ENV, (COMPOSE, WALK), ("scripts/hook_allowlist.txt", "TOwner\n")], 2, []),
] + [
    # Hooks outside the walk: every form, in headers under any product folder
    # and in .cpp files, each bound where the record says.
    ("bound_as_recorded", [ALIAS, MGR, LOCAL, BIND, RECORD], 0,
     ["check_hooks: 2 other structure(s), 7 hook(s), each bound as scripts/hook_bindings.txt "
      "records"]),
    ("binding_dropped", [ALIAS, MGR, LOCAL, (BIND[0], BIND[1].replace(
        "  a.FOnSync = [] { return true; };\n", "")), RECORD], 1,
     ["comm/mgr.h:6: TChatRoomMgr.FOnSync: bound 1 time(s) in core/bind.cpp, "
      "scripts/hook_bindings.txt records 2: a binding the program made is gone"]),
    ("only_binding_dropped", [ALIAS, MGR, LOCAL, (BIND[0], BIND[1].replace(
        "  m.FOnAddEvent = [&m](int) { m.Refresh(); };\n", "")), RECORD], 1,
     ["comm/mgr.h:5: TChatRoomMgr.FOnAddEvent: nothing in the program binds it (bind it, or "
      "list it in scripts/hook_unbound.txt"]),
    ("constructor_binding_dropped", [ALIAS, MGR, (LOCAL[0], LOCAL[1].replace(
        ": Fire(std::move(aFire)) ", "")), BIND, RECORD], 1,
     ["core/local.cpp:3: TLocal.Fire: nothing in the program binds it"]),
    ("container_binding_dropped", [ALIAS, MGR, LOCAL, (BIND[0], BIND[1].replace(
        "  m.Listeners.push_back([](int) {});\n", "")), RECORD], 1,
     ["comm/mgr.h:9: TChatRoomMgr.Listeners: nothing in the program binds it"]),
    # A binding made by a test, or a hook set back to nothing, binds nothing
    # for the program.
    ("bound_by_tests_only", [ALIAS, MGR, LOCAL, (BIND[0], BIND[1].replace(
        "  m.Shared = std::make_shared<std::function<void()>>(Go);\n",
        "  m.Shared = nullptr;\n")),
        ("tests/mgr_test.cpp", "m.Shared = std::make_shared<std::function<void()>>(Go);\n"),
        RECORD], 1,
     ["comm/mgr.h:10: TChatRoomMgr.Shared: nothing in the program binds it"]),
    # A binding counts for the structure it is reached through (or one
    # derived from it), never for another's member of the same name.
    ("same_name_bound_for_another", [ALIAS, MGR, LOCAL, BIND, RECORD, ROOM], 1,
     ["comm/room.h:2: TRoomMgr.FOnAddEvent: nothing in the program binds it"]),
    ("bound_through_a_derived_class",
     [ALIAS, MGR, LOCAL, BIND, ROOM,
      ("core/big.cpp", "void BindBig(TBigRoomMgr& b) { b.FOnAddEvent = [](int) {}; }\n"),
      (RECORD[0], RECORD[1] + "TRoomMgr.FOnAddEvent  core/big.cpp\n")], 0,
     ["check_hooks: 3 other structure(s), 8 hook(s), each bound as scripts/hook_bindings.txt "
      "records"]),
    ("new_binding_unrecorded", [ALIAS, MGR, LOCAL,
                                (BIND[0], BIND[1] + "void More(TChatRoomMgr& m) { m.Picked = Go; }\n"),
                                RECORD], 1,
     ["comm/mgr.h:8: TChatRoomMgr.Picked: bound 2 time(s) in core/bind.cpp, "
      "scripts/hook_bindings.txt records 1 (check_hooks.py --record)"]),
    ("unrecorded_hook", [ALIAS, MGR, LOCAL, BIND,
                         ("scripts/hook_bindings.txt",
                          RECORD[1].replace("TLocal.Fire  core/local.cpp\n", ""))], 1,
     ["core/local.cpp:3: TLocal.Fire: bound in core/local.cpp, which scripts/hook_bindings.txt "
      "does not record"]),
    ("stale_record", [ALIAS, MGR, LOCAL, BIND,
                      (RECORD[0], RECORD[1] + "TChatRoomMgr.FOnGone  core/bind.cpp\n")], 1,
     ["scripts/hook_bindings.txt: TChatRoomMgr.FOnGone is no hook outside the walk"]),
    # The allowed-unbound list: a reason each, and nothing on it bound.
    ("unbound_by_design", [ALIAS, MGR, LOCAL, (BIND[0], BIND[1].replace(
        "  m.FOnAddEvent = [&m](int) { m.Refresh(); };\n", "")),
        ("scripts/hook_bindings.txt", RECORD[1].replace(
            "TChatRoomMgr.FOnAddEvent  core/bind.cpp\n", "")),
        ("scripts/hook_unbound.txt", "TChatRoomMgr.FOnAddEvent  nothing to do on it\n")], 0,
     ["check_hooks: 2 other structure(s), 7 hook(s), each bound as scripts/hook_bindings.txt "
      "records, 1 unbound by design"]),
    ("unbound_but_bound", [ALIAS, MGR, LOCAL, BIND, RECORD,
                           ("scripts/hook_unbound.txt", "TChatRoomMgr.FOnAddEvent  nothing to do\n")],
     1,
     ["comm/mgr.h:5: TChatRoomMgr.FOnAddEvent: on scripts/hook_unbound.txt as unbound (nothing "
      "to do), but the program binds it: core/bind.cpp",
      "scripts/hook_bindings.txt: TChatRoomMgr.FOnAddEvent is also on"]),
    ("unbound_list_stale", [ALIAS, MGR, LOCAL, BIND, RECORD,
                            ("scripts/hook_unbound.txt", "TChatRoomMgr.FOnGone  went\n")], 1,
     ["scripts/hook_unbound.txt: TChatRoomMgr.FOnGone is no hook outside the walk"]),
    ("bad_unbound_list", [ALIAS, MGR, LOCAL, BIND, RECORD,
                          ("scripts/hook_unbound.txt", "TChatRoomMgr.FOnAddEvent\n")], 2, []),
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
    def test_record_writes_what_the_check_then_finds(self):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in [ALIAS, MGR, LOCAL, BIND]:
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            check = [sys.executable, "-B", SCRIPT, "--root", root]
            self.assertEqual(subprocess.run(check, capture_output=True, check=False).returncode, 1)
            subprocess.run(check + ["--record"], capture_output=True, check=True)
            with open(os.path.join(root, "scripts", "hook_bindings.txt"), encoding="utf-8") as f:
                lines = [l for l in f.read().splitlines() if l and not l.startswith("#")]
            self.assertEqual(lines, sorted(RECORD[1].splitlines()[1:]))
            result = subprocess.run(check, capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 0, result.stdout)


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
