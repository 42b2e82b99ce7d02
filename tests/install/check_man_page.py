#!/usr/bin/env python3
"""A man page lists every option that its program's --help prints, so the
two cannot drift apart: the page is made from --help at build time, and this
check fails when a build left a stale page behind or the generator dropped
an option.

Usage: check_man_page.py PROGRAM PAGE.1"""

import re
import subprocess
import sys

# An option as --help writes it: -h, --help, --time-limit (not "-100" or "- 5").
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def roff_text(page):
    """The page's words with roff's escapes taken out: \\- is a plain hyphen,
    font changes and zero-width marks vanish."""
    text = page.replace("\\-", "-")
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", text)
    text = re.sub(r"\\[,/&:]", "", text)
    return text


def main():
    program, page_file = sys.argv[1], sys.argv[2]
    shown = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, errors="replace", timeout=60).stdout
    options = sorted(set(OPTION.findall(shown)))
    with open(page_file, encoding="utf-8", errors="replace") as f:
        page = roff_text(f.read())
    words = set(re.findall(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)", page))
    missing = [o for o in options if o not in words]
    if not shown.strip():
        print(f"{program} --help printed nothing")
        return 1
    if missing:
        print(f"{page_file} lacks these options of `{program} --help`: {' '.join(missing)}")
        return 1
    # A list in --help ("  1. alive      robots still ...") is a list on the
    # page, one item each, not one paragraph: the arena's ranking rules.
    rules = re.search(r"^Ranking.*?\n(.*?)\n\n", shown, re.S | re.M)
    if rules:
        raw = page.replace("\\-", "-")
        for line in rules.group(1).splitlines()[1:]:
            tag = re.split(r"\s{2,}", line.strip())[0]
            if f".TP\n{tag}\n" not in raw:
                print(f"{page_file}: the ranking rule {tag!r} is not an item of its own")
                return 1
    print(f"{page_file}: all {len(options)} options of --help")
    return 0


if __name__ == "__main__":
    sys.exit(main())
