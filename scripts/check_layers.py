#!/usr/bin/env python3
"""Fails on an #include that runs upward through the layers.

The layers, lowest first (see DESIGN.md and the top-level CMakeLists.txt):

    foundation -> platform, comm, capture, telephony -> core -> meeting -> ui -> apps

A file may include its own folder and the folders of lower layers. Folders
that share a layer (platform, comm, capture, telephony) do not include each
other. Inside foundation, comm and meeting the libraries have their own order (the
DEPS of their CMakeLists.txt): a library includes only itself and what it
links, directly or through others; an include into a library that links it,
or into one it does not link at all, is refused too. Capture and meeting
never include each other: what both need lives in foundation.

Only the product folders are scanned. tests/, bench/ and fuzz/ sit above
every layer (each reaches the layer it checks), so nothing they include runs
upward; a product file that includes one of them is refused.

An include that cannot move yet may be listed in scripts/layer_allowlist.txt
(below --root) as "including/file.h included/file.h  reason"; the check then
reports it as allowed instead of failing.

Usage: check_layers.py [--root DIR]. Exit status 0 when every include is in
order, 1 when one is not (each printed as file:line: message), 2 on a usage
or allowlist error. Python 3 standard library only.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass

# The product folders and their layer, lowest first.
LAYER_OF = {
    "foundation": 0,
    "platform": 1,
    "comm": 1,
    "capture": 1,
    "telephony": 1,
    "core": 2,
    "meeting": 3,
    "ui": 4,
    "apps": 5,
}
# Above every layer: never included by product code, never scanned.
TOP_FOLDERS = ("tests", "bench", "fuzz")
# Folders that must not include each other in either direction.
APART = {frozenset(("capture", "meeting"))}

# Libraries inside a folder: name -> (subfolders, libraries it links). Keep
# in step with the folder's CMakeLists.txt. The longest matching subfolder
# names a file's library.
LIBRARIES = {
    "foundation": {
        "time": (("time",), ()),
        "text": (("text",), ("time",)),
        "runtime": (("runtime",), ("text", "time")),
        "system": (("system",), ("runtime", "text")),
        "crypto": (("crypto",), ("system", "text")),
        "net": (("net",), ()),
        "ipc": (("ipc",), ("crypto", "runtime")),
        "app": (("app",), ("ipc", "crypto", "system", "runtime")),
        "throwhook": (("throwhook",), ("system",)),
    },
    "comm": {
        "transport": (("transport",), ()),
        "protocol": (("protocol",), ("transport",)),
        "agents": (("agents",), ("protocol",)),
        "account": (("account",), ("agents",)),
    },
    "meeting": {
        "engine": (("wire", "streams"), ()),
        "session": (("session",), ("engine",)),
        "devices": (("devices",), ()),
        "room": (("room",), ("session", "devices")),
        "remote": (("remote",), ("room",)),
        "audio": (("audio", "voice"), ("room",)),
        "video": (("video", "cast", "video_media"), ("room",)),
        "capture_link": (("capture_link",), ("room",)),
        "devices_pulse": (("devices/pulse",), ("devices",)),
    },
}

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ALLOWLIST = os.path.join("scripts", "layer_allowlist.txt")


@dataclass(frozen=True)
class Place:
    folder: str  # top-level folder
    library: str | None  # library inside it, where the folder has a table


def closure(table: dict) -> dict:
    """Each library's own name and everything it links, directly or not."""
    out = {}
    for name in table:
        seen, todo = {name}, [name]
        while todo:
            for dep in table[todo.pop()][1]:
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        out[name] = seen
    return out


REACHES = {folder: closure(table) for folder, table in LIBRARIES.items()}


def place_of(path: str) -> Place | None:
    """The folder and library of a root-relative path with '/' separators."""
    parts = path.split("/")
    folder = parts[0]
    if folder not in LAYER_OF and folder not in TOP_FOLDERS:
        return None
    library = None
    rest = "/".join(parts[1:])
    best = -1
    for name, (subdirs, _) in LIBRARIES.get(folder, {}).items():
        for sub in subdirs:
            if (rest.startswith(sub + "/")) and len(sub) > best:
                library, best = name, len(sub)
    return Place(folder, library)


def describe(place: Place) -> str:
    if place.library:
        return f"{place.folder}'s {place.library} library"
    return place.folder


def verdict(src: Place, dst: Place) -> str | None:
    """Why an include from src to dst is out of order, or None."""
    if dst.folder in TOP_FOLDERS:
        return f"product code must not include {dst.folder}/ (it sits above every layer)"
    if src.folder == dst.folder:
        if src.library and dst.library and dst.library not in REACHES[src.folder][src.library]:
            if src.library in REACHES[src.folder][dst.library]:
                how = "which links it (an upward include)"
            else:
                how = "which it does not link"
            return f"{describe(src)} must not include {describe(dst)}, {how}"
        return None
    if frozenset((src.folder, dst.folder)) in APART:
        return (f"{src.folder} and {dst.folder} must not include each other; "
                f"put what both need in foundation")
    low, high = LAYER_OF[src.folder], LAYER_OF[dst.folder]
    if high > low:
        return (f"{src.folder} (layer {low}) must not include {dst.folder} "
                f"(layer {high}, above it)")
    if high == low:
        return (f"{src.folder} and {dst.folder} share layer {low} and must not "
                f"include each other")
    return None


def resolve(root: str, including: str, target: str) -> str | None:
    """The root-relative path an include names, or None for one outside."""
    first = target.split("/")[0]
    if first in LAYER_OF or first in TOP_FOLDERS:
        return os.path.normpath(target).replace(os.sep, "/")
    local = os.path.join(os.path.dirname(including), target)
    if os.path.exists(os.path.join(root, local)):
        return os.path.normpath(local).replace(os.sep, "/")
    return None


def read_allowlist(root: str) -> dict:
    path = os.path.join(root, ALLOWLIST)
    entries = {}
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            fields = text.split(None, 2)
            if len(fields) < 3:
                raise ValueError(f"{ALLOWLIST}:{number}: expected "
                                 f"'including included reason', got {text!r}")
            entries[(fields[0], fields[1])] = fields[2]
    return entries


def product_files(root: str):
    for folder in sorted(LAYER_OF):
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def check(root: str, out=sys.stdout) -> int:
    try:
        allowed = read_allowlist(root)
    except ValueError as e:
        print(e, file=sys.stderr)
        return 2
    used = set()
    faults = 0
    scanned = 0
    for rel in product_files(root):
        scanned += 1
        src = place_of(rel)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                dst = place_of(target) if target else None
                if dst is None:
                    continue
                why = verdict(src, dst)
                if why is None:
                    continue
                key = (rel, target)
                if key in allowed:
                    used.add(key)
                    print(f"{rel}:{number}: allowed: includes {target}: {why} "
                          f"({allowed[key]})", file=out)
                    continue
                faults += 1
                print(f"{rel}:{number}: includes {target}: {why}", file=out)
    for key in sorted(set(allowed) - used):
        print(f"{ALLOWLIST}: note: '{key[0]} {key[1]}' no longer occurs; "
              f"remove it", file=out)
    if faults:
        print(f"check_layers: {faults} include(s) out of layer order in "
              f"{scanned} file(s)", file=out)
        return 1
    extra = f" ({len(used)} allowed by {ALLOWLIST})" if used else ""
    print(f"check_layers: {scanned} file(s), every include in layer order{extra}", file=out)
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=default_root,
                        help="the tree to check (default: this checkout)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print(f"check_layers: no such folder: {args.root}", file=sys.stderr)
        return 2
    return check(args.root)


if __name__ == "__main__":
    sys.exit(main())
