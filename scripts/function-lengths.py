#!/usr/bin/env python3
"""Lists the component's functions of 80 lines or more, longest first.

A function is counted from its signature line to its closing brace: the scan strips comments,
string and character literals, finds each "{" at namespace or class level that follows a
parameter list ")" (with const, noexcept, override, a trailing return type or a constructor's
initialiser list in between), and matches braces to its end.

Usage: scripts/function-lengths.py [--min N] [folder ...]   (default: component, 80)
"""
import argparse
import os
import re
import sys

SOURCE = (".cpp", ".h", ".cc", ".hpp")


def strip(text):
    """text with comments and literals blanked, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator (1'000)
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


HEAD_END = re.compile(r"\)\s*(?:const\s*)?(?:noexcept(?:\s*\([^)]*\))?\s*)?(?:override\s*|final\s*)*"
                      r"(?:->\s*[\w:<>,\s*&]+)?\s*(?::[^;{}]*)?\s*(?:try\s*)?$")
NOT_FUNCTIONS = re.compile(r"\b(if|for|while|switch|catch|return|sizeof|decltype)\s*\($")


def functions(path):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    lines_at = [0]
    for k, ch in enumerate(text):
        if ch == "\n":
            lines_at.append(k + 1)

    def line_of(pos):
        lo, hi = 0, len(lines_at) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if lines_at[mid] <= pos:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    found = []
    # scopes: True for a scope whose braces may hold functions (namespace, class, file)
    stack = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "{":
            before = text[max(0, i - 2000):i]
            stmt_start = max(before.rfind(";"), before.rfind("}"), before.rfind("{"))
            head = before[stmt_start + 1:].strip()
            is_function = False
            name = None
            if (not stack or stack[-1]) and head and HEAD_END.search(head) and \
                    not head.startswith(("namespace", "class", "struct", "enum", "union")):
                # The function's name: the last name before the "(" of its parameter list.
                m = re.search(r"((?:[\w]+::)*~?\w+|operator\s*[^\s(]+)\s*\(", head)
                if m and not NOT_FUNCTIONS.search(head[:m.end()]) and "=" not in head[:m.start()]:
                    is_function = True
                    name = m.group(1)
            if is_function:
                depth = 1
                j = i + 1
                while j < n and depth:
                    if text[j] == "{":
                        depth += 1
                    elif text[j] == "}":
                        depth -= 1
                    j += 1
                sig_pos = i - len(before) + stmt_start + 1
                while sig_pos < i and text[sig_pos].isspace():
                    sig_pos += 1
                start, end = line_of(sig_pos), line_of(j - 1)
                found.append((end - start + 1, name, start))
                i = j
                continue
            holds = bool(re.match(r"(?:namespace|class|struct|union)\b|extern\s*$", head.split("\n")[-1].strip())) or \
                bool(re.search(r"\b(namespace|class|struct|union)\b[^()]*$", head))
            stack.append(holds)
        elif c == "}":
            if stack:
                stack.pop()
        i += 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--min", type=int, default=80)
    parser.add_argument("folders", nargs="*", default=["component"])
    args = parser.parse_args()
    rows = []
    for folder in args.folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(SOURCE):
                    path = os.path.join(root, name)
                    for length, function, line in functions(path):
                        if length >= args.min:
                            rows.append((length, function, f"{path}:{line}"))
    rows.sort(key=lambda r: (-r[0], r[2]))
    for length, function, where in rows:
        print(f"{length:5d}  {function}  {where}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
