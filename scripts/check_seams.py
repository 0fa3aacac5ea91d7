#!/usr/bin/env python3
"""Fails on a seam for tests left in the product.

Tests reach the product through what the program itself uses, or through
what a user or a peer sees. The product is every C++ file outside tests/,
bench/ and fuzz/. This check reads the public members of every class and
struct in the product's headers and fails on

  1. a comment in a product header that says something is there for the
     tests ("for tests", "tests drive", "tests call", "test seam", "read
     access for tests", "test infrastructure", ...): a member that both the
     program and the tests
     use says what the program uses it for instead;
  2. a public member that only tests/ use: its name is said in tests/, and
     nowhere in the product's code (comments and literals aside) except
     where a member of that name is declared or defined out of its class.

A member is known by its name, so overloads count together, and a name the
product says anywhere (a common one such as `Size`, or a member of another
class) counts as used: the check misses a seam that shares its name with
something the product uses, but never blames a used member. A private
member is the class's own business and is not read.

Outside the rule, with the reason:
  - telephony/: the halvex library is built for other programs (its C API
    in halvex.h, and the classes its tests reach it through); a member that
    this program does not call is still the library's interface.

One list, scripts/seam_allowlist.txt, names what the check lets pass: what
stays although it looks like a seam, one entry a line with its reason ("#"
starts a comment line): "Owner::Member  reason" for one member, "Member
reason" for a member name that a check of this project reads in every
class (forEachHook, walked by scripts/check_hooks.py's composition test),
or "path: comment line  -- reason" for a comment. An entry that no longer
matches anything fails the check, so the list cannot grow stale.

Usage: check_seams.py [--root DIR]. Exit status 0 when no seam is found, 1
when one is (each printed as file:line: message), 2 on a usage or list
error. Python 3 standard library only; reads sources, builds nothing.
"""

from __future__ import annotations

import argparse
import os
import re
import sys

from cpp_statements import statements

PRODUCT_FOLDERS = ("foundation", "platform", "comm", "capture", "telephony", "core", "ui",
                   "meeting", "apps")
# Libraries built for other programs: their public members are their
# interface, whoever in this repository calls them.
LIBRARY_FOLDERS = ("telephony",)
TEST_FOLDERS = ("tests",)
ALLOWLIST = os.path.join("scripts", "seam_allowlist.txt")
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c")
HEADERS = (".h", ".hpp")

_NOISE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)
_COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
_HEAD = re.compile(r"\b(struct|class)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::[^;{()]*)?\{")
# What a comment says of something that is there for the tests.
_FOR_TESTS = re.compile(
    r"\bfor (?:the )?tests?\b|\bfor testing\b|\btests? (?:drive|call|calls|read|reads|reach|set|sets"
    r"|shorten|only|alone)\b|\btest[- ](?:seam|hook|only|infrastructure)\b"
    r"|\bonly (?:for |by |from )?tests\b", re.I)
_KEYWORDS = {"operator", "if", "for", "while", "switch", "return", "sizeof", "decltype",
             "static_assert", "alignas", "noexcept", "explicit", "const", "override", "final",
             "default", "delete", "requires", "void", "int", "bool", "char", "auto"}
_WORD = re.compile(r"\b[A-Za-z_]\w*\b")


def blank(text: str, pattern=_NOISE) -> str:
    """The text with what pattern matches blanked (lines and offsets kept)."""
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def line_of(text: str, at: int) -> int:
    return text.count("\n", 0, at) + 1


def files(root: str, folders, exts) -> list[str]:
    found = []
    for top in folders:
        for dp, dns, fns in os.walk(os.path.join(root, top)):
            dns.sort()
            for fn in sorted(fns):
                if fn.endswith(exts):
                    found.append(os.path.relpath(os.path.join(dp, fn), root))
    return found


def body_statements(code: str, start: int):
    """The top-level statements of the body opening at start, each with its
    offset; a function body ends its statement (its head is the statement)."""
    return statements(code, start, heads=True)[0]


def members(code: str):
    """(owner, name, offset of the name, public) of each member declared in
    the classes and structs of code (nested ones included)."""
    for m in _HEAD.finditer(code):
        public = m.group(1) == "struct"
        for s0, s in body_statements(code, m.end()):
            labels = re.match(r"\s*(?:(?:public|private|protected)\s*:\s*)+", s)
            if labels:
                public = re.findall(r"(public|private|protected)", labels.group(0))[-1] == "public"
                s = s[labels.end():]
                s0 += labels.end()
            text = s.strip()
            if not text or re.match(r"(using|typedef|friend|template\s*<[^>]*>\s*(?:class|struct)"
                                    r"|class|struct|enum|static_assert|union)\b", text):
                continue
            lead = len(s) - len(s.lstrip())
            call = re.search(r"(~?\w+)\s*\(", text)
            if call and "=" not in text[:call.start()]:
                name, at = call.group(1), call.start(1)
            else:
                decl = re.match(r"(.*?)(?:=|\{|$)", text, re.S).group(1)
                found = list(re.finditer(r"(\w+)\s*(?:\[[^\]]*\])?\s*(?::\s*\d+\s*)?$", decl))
                if not found:
                    continue
                name, at = found[0].group(1), found[0].start(1)
            if name in _KEYWORDS or name.startswith("~") or name == m.group(2):
                continue
            yield m.group(2), name, s0 + lead + at, public


_DEFINITION = re.compile(r"\s*\([^;{]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?"
                         r"(?:->[^{;]*)?(?::[^{;]*)?\{")


def defines(code: str, q: re.Match) -> bool:
    """Whether "Owner::Name" at q can head an out-of-class definition: a
    constructor or destructor, or a name behind its return type (a word, or
    ">", "*", "&" ending one). A call whose arguments hold a lambda, or one
    inside a condition, also runs up to a "{", but stands behind ";", "{",
    "(", "," or "=": that is a use."""
    if q.group(2) in (q.group(1), "~" + q.group(1)):
        return True
    i = q.start() - 1
    while i >= 0 and code[i].isspace():
        i -= 1
    return i < 0 or code[i].isalnum() or code[i] in "_>*&"


def load_list(root: str, rel: str):
    """{key: line number} of a list, and its errors. A key is "Owner::Member",
    "Member" or "path: comment line"; each entry gives its reason (after two
    spaces, or " -- " for a comment)."""
    path = os.path.join(root, rel)
    entries, errors = {}, []
    if not os.path.exists(path):
        return entries, errors
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if re.match(r"[\w./-]+\.h(pp)?: ", line):
                key, _, reason = line.partition(" -- ")
                key = key.strip()
            else:
                key, _, reason = line.partition("  ")
                if not re.fullmatch(r"(\w+::)?\w+", key):
                    errors.append(f"{rel}:{n}: want \"Owner::Member\", \"Member\" or \"path: "
                                  f"comment line\"")
                    continue
            if not reason.strip():
                errors.append(f"{rel}:{n}: {key}: give the reason it stays")
                continue
            entries[key] = n
    return entries, errors


def check(root: str, out=sys.stdout) -> int:
    allowed, errors = load_list(root, ALLOWLIST)
    for e in errors:
        print(e, file=out)
    if errors:
        return 2
    raw = {rel: open(os.path.join(root, rel), encoding="utf-8", errors="replace").read()
           for rel in files(root, PRODUCT_FOLDERS, SOURCES)}
    product = {rel: blank(text) for rel, text in raw.items()}
    tests_words = set()
    for rel in files(root, TEST_FOLDERS, SOURCES):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            tests_words |= set(_WORD.findall(blank(f.read())))

    # Each word the product says, less the places that only declare or
    # define a member of that name.
    said: dict[str, int] = {}
    declared: list[tuple[str, str, str, int]] = []  # header, owner, name, offset (public ones)
    for rel, code in product.items():
        skip = set()
        for owner, name, at, public in members(code):
            skip.add(at)
            if public and rel.endswith(HEADERS) and not rel.startswith(LIBRARY_FOLDERS):
                declared.append((rel, owner, name, at))
        for q in re.finditer(r"\b(\w+)::(~?\w+)\b", code):
            if defines(code, q) and _DEFINITION.match(code, q.end()):
                skip.add(q.start(2))
        for w in _WORD.finditer(code):
            if w.start() not in skip:
                said[w.group(0)] = said.get(w.group(0), 0) + 1

    used_entries = set()
    faults = 0

    def listed(keys):
        """Whether a finding is on the list (and marks the entry used)."""
        for k in keys:
            if k in allowed:
                used_entries.add(k)
                return True
        return False

    for rel, text in raw.items():
        if not rel.endswith(HEADERS) or rel.startswith(LIBRARY_FOLDERS):
            continue
        for c in _COMMENT.finditer(text):
            hit = _FOR_TESTS.search(c.group(0))
            if not hit:
                continue
            n = line_of(text, c.start() + hit.start())
            if listed([f"{rel}: {text.splitlines()[n - 1].strip()}"]):
                continue
            faults += 1
            print(f"{rel}:{n}: a comment says this is there for tests (\"{hit.group(0)}\"): say "
                  f"what the program uses it for, or take it out of the product", file=out)
    seen = set()
    for rel, owner, name, at in declared:
        if said.get(name, 0) or name not in tests_words or (rel, owner, name) in seen:
            continue
        seen.add((rel, owner, name))
        if listed([f"{owner}::{name}", name]):
            continue
        faults += 1
        print(f"{rel}:{line_of(product[rel], at)}: {owner}::{name}: public, and used only from "
              f"tests/: reach the product as the program or a peer does, or say in "
              f"{ALLOWLIST} why it stays", file=out)
    for key, n in sorted(allowed.items(), key=lambda kv: kv[1]):
        if key not in used_entries:
            faults += 1
            print(f"{ALLOWLIST}:{n}: {key} is no longer found as a seam: take the entry out",
                  file=out)
    if faults:
        print(f"check_seams: {faults} seam(s) for tests in the product, or stale entries",
              file=out)
        return 1
    print(f"check_seams: {len(declared)} public member(s) of the product's headers read, no new "
          f"seam for tests ({len(used_entries)} allowed with a reason in {ALLOWLIST})", file=out)
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print(f"check_seams: no such folder: {args.root}", file=sys.stderr)
        return 2
    return check(args.root)


if __name__ == "__main__":
    sys.exit(main())
