#!/usr/bin/env python3
"""Checks that every relative link of README.md and docs/*.md resolves: the
file or folder it names exists in the tree, and a #fragment names a heading
of the Markdown file it points into (as GitHub makes a heading's anchor).
Links with a scheme (https:, mailto:) are left alone. Names every broken
link with its file and line; exits 1 when there is one.

  check-links.py"""
import pathlib
import re
import sys
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent
# [text](target) and [text](target "title"); images too. Code spans and
# fenced blocks are left out first, so that a link written as an example is not one.
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"`[^`]*`")


def anchors(markdown):
    """The anchors GitHub gives the file's headings: lower case, punctuation
    but hyphens and underscores dropped, spaces as hyphens, a repeat numbered."""
    found, seen, fenced = set(), {}, False
    for line in markdown.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if fenced or not heading:
            continue
        text = re.sub(r"[`*_]{1,2}(?=\S)|(?<=\S)[`*_]{1,2}", "", heading.group(1))
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def links(path):
    """(line number, target) of each link outside code."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            continue
        for match in LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1)


def broken(path, target):
    """Why the link does not resolve, or None."""
    if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
        return None
    name, _, fragment = target.partition("#")
    into = (path.parent / urllib.parse.unquote(name)).resolve() if name else path
    if not into.exists():
        return f"no {into.relative_to(ROOT) if into.is_relative_to(ROOT) else into}"
    if fragment and into.suffix == ".md" and fragment not in anchors(into.read_text(encoding="utf-8")):
        return f"no heading #{fragment} in {into.relative_to(ROOT)}"
    return None


def main():
    files = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    failures = []
    for path in files:
        for number, target in links(path):
            why = broken(path, target)
            if why:
                failures.append(f"{path.relative_to(ROOT)}:{number}: ({target}) {why}")
    for failure in failures:
        print(failure)
    print(f"{len(failures)} broken of the relative links in README.md and docs/" if failures
          else "every relative link in README.md and docs/ resolves")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
