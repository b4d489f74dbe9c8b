#!/usr/bin/env python3
"""Checks that every relative link in the tree's Markdown files points at a
file that exists and, with a #fragment, at a heading of that file (GitHub's
anchors: lower case, punctuation dropped, spaces as hyphens).

  tools/check-doc-links.py [ROOT]

Prints one line per broken link and exits 1 when there is any.
"""
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
SKIPPED_FOLDERS = {".git", "build", "node_modules"}


def markdown_files(root):
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS and not f.startswith("build"))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def prose_lines(path):
    """The file's lines outside ``` blocks, with inline code removed."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if text.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if not fenced:
                yield number, re.sub(r"`[^`]*`", "", text)


def anchors(path):
    found = set()
    counts = {}
    fenced = False
    with open(path, encoding="utf-8") as f:
        for text in f:
            if text.lstrip().startswith("```"):
                fenced = not fenced
            if fenced or not text.startswith("#"):
                continue
            title = text.lstrip("#").strip().lower()
            slug = re.sub(r"[^\w\- ]", "", title).replace(" ", "-")
            n = counts.get(slug, 0)
            counts[slug] = n + 1
            found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    broken = 0
    for path in markdown_files(root):
        for number, text in prose_lines(path):
            for target in LINK.findall(text):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # http:, https:, mailto:
                file_part, _, fragment = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                where = f"{os.path.relpath(path, root)}:{number}: {target}"
                if not os.path.exists(linked):
                    print(f"{where}: no such file")
                    broken += 1
                elif fragment and (not linked.endswith(".md") or fragment not in anchors(linked)):
                    print(f"{where}: no such heading")
                    broken += 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
