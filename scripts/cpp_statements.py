"""The statements at the top level of a C++ body, as the checks read them
(check_hooks.py and check_seams.py): text, not a parse."""
from __future__ import annotations

import re


def statements(code: str, start: int, heads: bool = False) -> tuple[list[tuple[int, str]], int]:
    """The statements at the top level of the body that opens at start (just
    after its "{"), with their offsets, and the offset of its closing "}".
    With heads, a function defined in the body counts as a statement too: its
    head, up to its body's "{"."""
    depth, i, s0, out = 1, start, start, []
    while i < len(code) and depth:
        c = code[i]
        if c == "{":
            depth += 1
            if heads and depth == 2:
                head = code[s0:i]
                if "(" in head and not re.search(r"=\s*$", head):
                    out.append((s0, head))
        elif c == "}":
            depth -= 1
            if depth == 1:
                # A function body or a nested type ends the statement; an
                # initializer ("= [] {...};", "{...};") does not.
                rest = code[i + 1:].lstrip()
                if not rest.startswith((";", ",", ")")):
                    s0 = i + 1
        elif c == ";" and depth == 1:
            out.append((s0, code[s0:i]))
            s0 = i + 1
        i += 1
    return out, i - 1
