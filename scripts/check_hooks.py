#!/usr/bin/env python3
"""Fails on a hook of an environment structure that the composition test
does not walk.

An environment structure is a struct in a header under core/, ui/, meeting/
or apps/ that holds a hook: a data member whose type is a std::function, an
alias of one (a `using X = std::function<...>` anywhere in the product), or a
container of either. A class that defines forEachHook counts too, with its
public hooks (its private ones are its own state). Each one must

  1. define `template <class F> void forEachHook(F&& aVisit) const` that
     visits every hook member as `aVisit("Name", Name)`, and
  2. be walked by the program's composition test
     (tests/apps/voreltalk/program_compose_test.cpp) as
     `Walk("TName", <the program's own instance>)`, which fails on an
     unbound hook unless that hook is optional by design.

A reference to a hook (`const std::function<...>& OnX;`, the parts a session
manager lends its helpers) is no hook of its own: the compiler requires it,
and the structure that owns the hook walks it.

Every other public hook of the product (a class or struct under any
product folder, in a header or a .cpp file: the event members of managers
and agents, the hooks under comm/, const, optional, container and
shared_ptr forms) must be bound by the program's code: the places that
bind it (assigned, set in a constructor's list or its declaration, added
to its container; never tests/, bench/ or fuzz/) are recorded in
scripts/hook_bindings.txt with how often each binds it (a place binds
the structure it can be told to belong to, by the object it is reached by
or the structure's own code; one that cannot be told binds a member name
that only one structure has), and a binding
gone from there fails the check, as does a hook that nothing binds unless
scripts/hook_unbound.txt lists it as "Owner.Member  reason" (and then it
fails once something binds it). `--record` writes the bindings list.

A structure that the composition test cannot reach yet may be listed in
scripts/hook_allowlist.txt (below --root) as "TName  reason"; the check then
reports it as allowed instead of failing (its forEachHook is still checked).

Usage: check_hooks.py [--root DIR] [--list] [--record]. Exit status 0
when every hook is walked or bound as recorded, 1 when one is not (each
printed as file:line: message), 2 on a usage or list error. --list prints every structure and its hooks.
Python 3 standard library only.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

from cpp_statements import statements

# The folders whose headers hold environment structures.
ENV_FOLDERS = ("core", "ui", "meeting", "apps")
# The product folders whose headers may define aliases of std::function.
ALIAS_FOLDERS = ("foundation", "platform", "comm", "capture", "telephony") + ENV_FOLDERS
COMPOSE_TEST = os.path.join("tests", "apps", "voreltalk", "program_compose_test.cpp")
ALLOWLIST = os.path.join("scripts", "hook_allowlist.txt")

_NOISE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)


def code_only(text: str) -> str:
    """The text with comments and literals blanked (lines kept)."""
    return _NOISE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def line_of(code: str, at: int) -> int:
    return code.count("\n", 0, at) + 1


@dataclass
class Hook:
    name: str
    line: int


@dataclass
class Struct:
    path: str
    line: int
    kind: str
    name: str
    hooks: list[Hook] = field(default_factory=list)
    has_walk: bool = False
    visited: dict[str, str] = field(default_factory=dict)  # member -> its label


# What holds hooks: containers, and an optional, shared or owned one.
WRAPPERS = (r"(?:::)?std::(?:array|vector|map|unordered_map|list|deque|optional|shared_ptr"
            r"|unique_ptr)\s*$")
_HEAD = re.compile(r"\b(struct|class)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::[^;{()]*)?\{")
_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:::)?std::function\s*<")
_TYPEDEF = re.compile(r"\btypedef\s+(?:::)?std::function\s*<.*?>\s*(\w+)\s*;", re.S)
_VISIT = re.compile(r"\baVisit\s*\(\s*\"(\w+)\"\s*,\s*(\w+)\s*\)")


def members(code: str, start: int) -> tuple[list[tuple[int, str]], int]:
    """The statements at the top level of the body that opens at start (just
    after its "{"), with their offsets, and the offset of its closing "}"."""
    return statements(code, start)


def template_end(text: str, at: int) -> int:
    """The index just past the ">" that closes the "<" at `at`."""
    level = 0
    for k in range(at, len(text)):
        if text[k] in "<(":
            level += 1
        elif text[k] in ">)":
            level -= 1
            if level == 0:
                return k + 1
    return len(text)


def split_top(text: str) -> list[str]:
    """text split at the commas outside brackets, braces and templates."""
    parts, level, start = [], 0, 0
    for k, c in enumerate(text):
        if c in "<([{":
            level += 1
        elif c in ">)]}":
            level -= 1
        elif c == "," and level == 0:
            parts.append(text[start:k])
            start = k + 1
    parts.append(text[start:])
    return parts


def hook_members(stmt: str, aliases: set[str]) -> list[str]:
    """The members' names when stmt declares hook data members (one or more
    declarators: "TEvent OnA, OnB;")."""
    s = re.sub(r"^\s*(?:(?:public|private|protected)\s*:\s*)+", "", stmt).strip()
    s = re.sub(r"^(?:(?:mutable|inline|const)\s+)+", "", s)
    if re.match(r"(static|using|typedef|friend|template|return|virtual|constexpr)\b", s):
        return []
    m = re.match(r"(?:::)?(?:\w+::)*(\w+)\s*", s)
    if not m:
        return []
    head = m.group(0)
    if m.group(1) == "function" and head.replace(" ", "").endswith("std::function"):
        pass
    elif m.group(1) in aliases:
        pass
    elif re.match(WRAPPERS, head.strip()):
        # A container of hooks, or one held optionally or shared.
        lt = s.find("<", len(head) - 1)
        inner = s[lt:template_end(s, lt)] if lt >= 0 else ""
        if not (re.search(r"std::function\s*<", inner) or
                any(re.search(r"\b%s\b" % a, inner) for a in aliases)):
            return []
    else:
        return []
    rest = s[len(head):]
    if rest.startswith("<"):
        rest = rest[template_end(rest, 0):]
    names = []
    for part in split_top(rest):
        d = re.match(r"\s*(\w+)\s*(?:$|=|\{)", part, re.S)
        if not d or d.group(1) in ("const", "operator"):
            return []
        names.append(d.group(1))
    return names


def read(root: str, rel: str) -> str:
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read()


def sources(root: str, folders, endings=(".h", ".hpp", ".cpp")) -> list[str]:
    """The files below the folders with one of the endings, relative to
    root, in a stable order."""
    found = []
    for top in folders:
        for dp, dns, fns in os.walk(os.path.join(root, top)):
            dns.sort()
            for fn in sorted(fns):
                if fn.endswith(endings):
                    found.append(os.path.relpath(os.path.join(dp, fn), root))
    return found


def headers(root: str, folders) -> list[str]:
    return sources(root, folders, (".h", ".hpp"))


def scan(root: str) -> list[Struct]:
    aliases: set[str] = set()
    for rel in headers(root, ALIAS_FOLDERS):
        code = code_only(read(root, rel))
        aliases.update(_ALIAS.findall(code))
        aliases.update(_TYPEDEF.findall(code))
    found = []
    for rel in headers(root, ENV_FOLDERS):
        raw = read(root, rel)
        code = code_only(raw)
        for m in _HEAD.finditer(code):
            st = Struct(rel, line_of(code, m.start()), m.group(1), m.group(2))
            stmts, end = members(code, m.end())
            # A class's hooks are its public members (private ones are its
            # own state).
            public = st.kind == "struct"
            for s0, s in stmts:
                labels = re.match(r"\s*(?:(?:public|private|protected)\s*:\s*)+", s)
                if labels:
                    public = re.findall(r"(public|private|protected)", labels.group(0))[-1] == "public"
                if not public:
                    continue
                lead = len(s) - len(s.lstrip())
                for name in hook_members(s, aliases):
                    st.hooks.append(Hook(name, line_of(code, s0 + lead)))
            body = code[m.end():end]
            walk = re.search(r"\bvoid\s+forEachHook\s*\(", body)
            if walk:
                st.has_walk = True
                open_at = body.find("{", walk.end())
                _, close = members(body, open_at + 1)
                # The labels are literals: read from the raw text, whose
                # offsets are the same.
                for v in _VISIT.finditer(raw[m.end() + open_at:m.end() + close]):
                    st.visited[v.group(2)] = v.group(1)
            if (st.kind == "struct" and st.hooks) or st.has_walk:
                found.append(st)
    return found


def read_pairs(root: str, rel: str, expected: str, dotted: bool = False) -> dict[str, str]:
    """The lines "name  rest" of a list below root (none: empty), comments
    after '#' dropped; a line without its rest (or, dotted, whose name has
    no '.') is refused, naming the form expected."""
    path = os.path.join(root, rel)
    found: dict[str, str] = {}
    if not os.path.exists(path):
        return found
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(None, 1)
            if len(parts) < 2 or (dotted and "." not in parts[0]):
                raise ValueError(f"{rel}:{n}: expected '{expected}'")
            found[parts[0]] = parts[1]
    return found


def read_allowlist(root: str) -> dict[str, str]:
    return read_pairs(root, ALLOWLIST, "TName  reason")


# ---- Hooks outside the walk: each bound by the program, as recorded

# The folders of the product: every class and struct there with a public
# hook (headers and .cpp files alike) is checked; tests/, bench/ and fuzz/
# bind nothing for the program.
PRODUCT_FOLDERS = ("foundation", "platform", "comm", "capture", "telephony") + ENV_FOLDERS
UNBOUND = os.path.join("scripts", "hook_unbound.txt")
BINDINGS = os.path.join("scripts", "hook_bindings.txt")
_USERS = r"(?:push_back|emplace_back|push_front|emplace_front|insert|emplace|try_emplace|assign)"


@dataclass
class Member:
    owner: str
    name: str
    path: str
    line: int

    @property
    def key(self) -> str:
        return f"{self.owner}.{self.name}"


def product_hooks(root: str, codes: dict[str, str]) -> list[Member]:
    """Every public hook member of a class or struct of the product, in
    headers and .cpp files (a .cpp file's own aliases count there)."""
    shared: set[str] = set()
    for rel, code in codes.items():
        if not rel.endswith(".cpp"):
            shared.update(_ALIAS.findall(code))
            shared.update(_TYPEDEF.findall(code))
    found = []
    for rel, code in codes.items():
        aliases = shared
        if rel.endswith(".cpp"):
            aliases = shared | set(_ALIAS.findall(code)) | set(_TYPEDEF.findall(code))
        # The spans of the classes' private and protected parts: a type
        # declared there is its class's own state.
        own: list[tuple[int, int]] = []
        for m in _HEAD.finditer(code):
            stmts, _ = members(code, m.end())
            public = m.group(1) == "struct"
            hidden = any(a <= m.start() < b for a, b in own)
            for s0, s in stmts:
                labels = re.match(r"\s*(?:(?:public|private|protected)\s*:\s*)+", s)
                if labels:
                    public = re.findall(r"(public|private|protected)", labels.group(0))[-1] == "public"
                if not public:
                    own.append((s0, s0 + len(s)))
                    continue
                if hidden:
                    continue
                lead = len(s) - len(s.lstrip())
                for name in hook_members(s, aliases):
                    found.append(Member(m.group(2), name, rel, line_of(code, s0 + lead)))
    return found


def binding_pattern() -> re.Pattern:
    """Where code binds a hook (the name in whichever group matched):
    assigned (not to nothing: nullptr, {}, a default-made value), one of its
    slots assigned, initialised in a constructor's list or a declaration, or
    added to its container."""
    nothing = (r"\s*(?:(?:nullptr|\{\s*\}|[\w:<>]+\s*(?:\(\s*\)|\{\s*\})|true|false|\d[\w.']*)"
               r"\s*)?[;,)}]")
    return re.compile(
        rf"(?<![\w])(\w+)\s*(?:\[[^\]\n]*\]\s*)?=(?!=)(?!{nothing})"
        rf"|[:,]\s*(\w+)\s*[({{](?!\s*[)}}])"
        rf"|(?<![\w])(\w+)\s*(?:\.|->)\s*{_USERS}\s*\(")


_DEFINITION = re.compile(r"^(?:[\w:<>,*&\s]+?\s)?(\w+)::~?\w+\s*\(", re.M)
_BASES = re.compile(r"\b(?:struct|class)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?:([^;{()]*)\{")


def class_bases(codes: dict[str, str]) -> dict[str, set[str]]:
    """Each class's direct bases, by name, across the product."""
    bases: dict[str, set[str]] = {}
    for code in codes.values():
        for m in _BASES.finditer(code):
            for part in split_top(m.group(2)):
                name = re.findall(r"(\w+)\s*(?:<.*)?$", part.strip(), re.S)
                if name:
                    bases.setdefault(m.group(1), set()).add(name[0])
    return bases


def derives(bases: dict[str, set[str]], kind: str, owner: str) -> bool:
    """Whether kind is owner or a class derived from it."""
    todo, seen = [kind], set()
    while todo:
        k = todo.pop()
        if k == owner:
            return True
        if k not in seen:
            seen.add(k)
            todo.extend(bases.get(k, ()))
    return False


def types_of(code: str, var: str) -> set[str]:
    """The type names code declares var with: an object, pointer,
    reference or owning pointer of the type, or made from it."""
    v = re.escape(var)
    found = set(re.findall(rf"\b(\w+)\s*>?\s*(?:const\s*)?[*&]*\s*(?:const\s+)?\b{v}\s*[;=({{,)\[]",
                           code))
    found.update(re.findall(rf"\b{v}\s*(?:=|\(|\{{)\s*(?:new\s+|std::make_(?:unique|shared)\s*<\s*)"
                            rf"(?:\w+::)*(\w+)", code))
    found.update(re.findall(rf"\bauto\s*[*&]*\s*{v}\s*=\s*(?:new\s+)?(?:\w+::)*(\w+)\s*[<({{]", code))
    return found - {"return", "const", "auto", "new", "delete", "else"}


_TYPES_CACHE: dict[tuple[int, str, str], set[str]] = {}


def types_in(codes: dict[str, str], rel: str, var: str) -> set[str]:
    """types_of for one file of codes, remembered."""
    key = (id(codes), rel, var)
    if key not in _TYPES_CACHE:
        code = codes[rel]
        _TYPES_CACHE[key] = types_of(code, var) if re.search(rf"\b{re.escape(var)}\b", code) else set()
    return _TYPES_CACHE[key]


def site_owner(codes, bases, rel: str, code: str, at: int, owners: set[str]):
    """The owner among owners whose member the binding at `at` binds, when
    it can be told: through the object it is reached by (a variable or
    member declared with the owner's type, or a type derived from it, in
    this file, else in the headers of its folder, else in any header), or
    by the owner's own code (its class body, or a function defined as the
    owner's or a derived class's). None when it cannot be told."""
    def match(kinds):
        return {o for o in owners if any(derives(bases, k, o) for k in kinds)}

    before = code[max(0, at - 200):at]
    reached = re.search(r"(\w+)\s*(?:\(\s*\))?\s*(?:\.|->)\s*$", before)
    if reached and reached.group(1) != "this":
        var = reached.group(1)
        folder = os.path.dirname(rel)
        header = re.sub(r"\.cpp$", ".h", rel)
        for places in ([rel, header],
                       [r for r in codes if os.path.dirname(r) == folder and r.endswith(".h")],
                       [r for r in codes if r.endswith((".h", ".hpp"))]):
            kinds = set()
            for r in places:
                if r in codes:
                    kinds |= types_in(codes, r, var)
            found = match(kinds)
            if found:
                return next(iter(found)) if len(found) == 1 else None
        return None
    # The owner's own code: the class body around the site ...
    inside = None
    for m in _HEAD.finditer(code, 0, at):
        _, end = members(code, m.end())
        if end > at:
            inside = m.group(2)
    if inside is not None:
        found = match({inside})
        return next(iter(found)) if len(found) == 1 else None
    # ... or the function definition the site is in.
    last = None
    for m in _DEFINITION.finditer(code, 0, at):
        last = m.group(1)
    found = match({last}) if last else set()
    return next(iter(found)) if len(found) == 1 else None


def read_list(root: str, rel: str, kind: str) -> dict[str, str]:
    """The lines "Owner.Member  rest" of a list below root (none: empty)."""
    return read_pairs(root, rel, f"Owner.Member  {kind}", dotted=True)


def parse_sites(text: str) -> dict[str, int]:
    sites = {}
    for item in text.split():
        path, _, count = item.partition("*")
        sites[path] = int(count) if count else 1
    return sites


def format_sites(sites: dict[str, int]) -> str:
    return " ".join(p if c == 1 else f"{p}*{c}" for p, c in sorted(sites.items()))


def check_bindings(root: str, walked_hooks: set[str], out, record=False) -> int:
    """The hooks that the composition test does not walk: each is bound by
    the program where scripts/hook_bindings.txt says, as many times, or is on
    scripts/hook_unbound.txt (with its reason) and bound nowhere. Returns the
    fault count (with record, writes the bindings list instead)."""
    codes = {rel: code_only(read(root, rel)) for rel in sources(root, PRODUCT_FOLDERS)}
    unbound = read_list(root, UNBOUND, "reason")
    recorded = {k: parse_sites(v) for k, v in read_list(root, BINDINGS, "file[*count] ...").items()}
    hooks = [m for m in product_hooks(root, codes) if m.key not in walked_hooks]
    seen: dict[str, Member] = {}
    for m in hooks:
        seen.setdefault(m.key, m)
    owners_of: dict[str, set[str]] = {}
    for m in seen.values():
        owners_of.setdefault(m.name, set()).add(m.owner)
    # Sites by hook (Owner.Member): a site binds the one owner it can be
    # told to belong to; one that cannot be told binds the member of that
    # name only when a single owner has it.
    sites_of: dict[str, dict[str, int]] = {key: {} for key in seen}
    bases = class_bases(codes)
    pattern = binding_pattern()
    for rel, code in codes.items():
        for match in pattern.finditer(code):
            group = next(g for g in range(1, 4) if match.group(g))
            name = match.group(group)
            owners = owners_of.get(name)
            if not owners:
                continue
            owner = site_owner(codes, bases, rel, code, match.start(group), owners)
            if owner is None and len(owners) == 1:
                owner = next(iter(owners))
            if owner is None:
                continue
            key = f"{owner}.{name}"
            sites_of[key][rel] = sites_of[key].get(rel, 0) + 1
    if record:
        lines = [f"{k}  {format_sites(sites_of[k])}" for k, m in sorted(seen.items())
                 if k not in unbound and sites_of[k]]
        os.makedirs(os.path.dirname(os.path.join(root, BINDINGS)), exist_ok=True)
        with open(os.path.join(root, BINDINGS), "w", encoding="utf-8") as f:
            f.write(RECORD_HEAD + "\n".join(lines) + "\n")
        print(f"check_hooks: recorded the bindings of {len(lines)} hook(s) in {BINDINGS}", file=out)
        return 0
    faults = allowed = 0
    for key, m in sorted(seen.items()):
        where = f"{m.path}:{m.line}: {key}"
        sites = sites_of[key]
        if key in unbound:
            if sites:
                faults += 1
                print(f"{where}: on {UNBOUND} as unbound ({unbound[key]}), but the program binds "
                      f"it: {format_sites(sites)}", file=out)
            else:
                allowed += 1
            continue
        if not sites:
            faults += 1
            print(f"{where}: nothing in the program binds it (bind it, or list it in {UNBOUND} "
                  f"with the reason)", file=out)
            continue
        want = recorded.get(key)
        if want is None:
            faults += 1
            print(f"{where}: bound in {format_sites(sites)}, which {BINDINGS} does not record "
                  f"(check_hooks.py --record)", file=out)
            continue
        for rel in sorted(set(want) | set(sites)):
            have, had = sites.get(rel, 0), want.get(rel, 0)
            if have < had:
                faults += 1
                print(f"{where}: bound {have} time(s) in {rel}, {BINDINGS} records {had}: "
                      f"a binding the program made is gone", file=out)
            elif have > had:
                faults += 1
                print(f"{where}: bound {have} time(s) in {rel}, {BINDINGS} records {had} "
                      f"(check_hooks.py --record)", file=out)
    for key in sorted(set(recorded) - set(seen)):
        faults += 1
        print(f"{BINDINGS}: {key} is no hook outside the walk (check_hooks.py --record)", file=out)
    for key in sorted(set(recorded) & set(unbound)):
        faults += 1
        print(f"{BINDINGS}: {key} is also on {UNBOUND}", file=out)
    for key in sorted(set(unbound) - set(seen)):
        faults += 1
        print(f"{UNBOUND}: {key} is no hook outside the walk", file=out)
    owners = len({m.owner for m in seen.values()})
    if not faults:
        extra = f", {allowed} unbound by design" if allowed else ""
        print(f"check_hooks: {owners} other structure(s), {len(seen)} hook(s), each bound as "
              f"{BINDINGS} records{extra}", file=out)
    return faults


RECORD_HEAD = """\
# Where the program binds each hook that the composition test does not walk
# (the event members of managers and agents, the hooks under comm/, ...):
#   <Owner.Member>  <file>[*<times>] ...
# Written by `python3 -B scripts/check_hooks.py --record`; the check fails
# when a binding recorded here is gone (or a new one is not recorded yet).
# A binding counts for the structure it can be told to belong to (the
# object it is reached by, or the structure's own code); one that cannot be
# told counts only for a member name that a single structure has.
"""


def check(root: str, out=sys.stdout, listing=False, record=False) -> int:
    try:
        allowed = read_allowlist(root)
    except ValueError as e:
        print(f"check_hooks: {e}", file=sys.stderr)
        return 2
    # The owner names of the composition test's walks: the calls found in
    # the code (comments blanked), their names read from the raw text at the
    # same places (literals are blanked too).
    walked = set()
    if os.path.exists(os.path.join(root, COMPOSE_TEST)):
        raw = read(root, COMPOSE_TEST)
        for w in re.finditer(r"\bWalk\s*\(", code_only(raw)):
            name = re.match(r"\s*\"(\w+)\"", raw[w.end():])
            if name:
                walked.add(name.group(1))
    faults = allowed_count = 0
    structs = scan(root)
    names = {s.name for s in structs}
    for st in structs:
        where = f"{st.path}:{st.line}"
        if listing:
            print(f"{where}: {st.name}: " + ", ".join(h.name for h in st.hooks), file=out)
        for h in st.hooks:
            if not st.has_walk:
                faults += 1
                print(f"{st.path}:{h.line}: {st.name}.{h.name}: {st.name} has no forEachHook to "
                      f"visit it", file=out)
            elif h.name not in st.visited:
                faults += 1
                print(f"{st.path}:{h.line}: {st.name}.{h.name}: its forEachHook does not visit it",
                      file=out)
        for member, label in st.visited.items():
            if label != member:
                faults += 1
                print(f"{where}: {st.name}.forEachHook visits {member} as \"{label}\"", file=out)
        if st.name in walked:
            continue
        if st.name in allowed:
            allowed_count += 1
            print(f"{where}: allowed: {st.name} is not walked by the composition test: "
                  f"{allowed[st.name]}", file=out)
            continue
        faults += 1
        print(f"{where}: {st.name}: the composition test ({COMPOSE_TEST}) walks no {st.name} "
              f"of the program", file=out)
    for name in sorted(set(allowed) - names):
        print(f"{ALLOWLIST}: note: '{name}' is no environment structure", file=out)
    for name in sorted(set(allowed) & walked):
        print(f"{ALLOWLIST}: note: '{name}' is walked now", file=out)
    # The hooks of the structures the composition test walks on the
    # program's own instances (one it does not visit is a fault above).
    walked_hooks = {f"{st.name}.{h.name}" for st in structs if st.name in walked
                    for h in st.hooks}
    try:
        faults += check_bindings(root, walked_hooks, out, record)
    except ValueError as e:
        print(f"check_hooks: {e}", file=sys.stderr)
        return 2
    hooks = sum(len(s.hooks) for s in structs)
    if faults:
        print(f"check_hooks: {faults} hook fault(s) in {len(structs)} structure(s)", file=out)
        return 1
    extra = f" ({allowed_count} allowed)" if allowed_count else ""
    print(f"check_hooks: {len(structs)} structure(s), {hooks} hook(s), every one walked{extra}",
          file=out)
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--record", action="store_true",
                        help=f"write {BINDINGS} from where the program binds its hooks now")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print(f"check_hooks: no such folder: {args.root}", file=sys.stderr)
        return 2
    return check(args.root, listing=args.list, record=args.record)


if __name__ == "__main__":
    sys.exit(main())
