#!/usr/bin/env python3
"""Converts the light Markdown of docs/ into a manual page (roff).

  md2man.py SOURCE.md OUTPUT NAME SECTION VERSION

The first heading "# NAME: what" becomes the NAME section; "##" headings
become sections; paragraphs, "-" and "1." lists, ``` blocks and `code` are
the only markup the documents use.
"""
import re
import sys


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"`([^`]+)`", r"\\fB\1\\fR", text)


def line(text):
    # A roff request starts with "." or "'": keep such text literal.
    return "\\&" + text if text[:1] in (".", "'") else text


def convert(source, name, section, version):
    out = ['.TH "%s" "%s" "" "kelvix %s" "kelvix"' % (name.upper(), section, version)]
    lines = source.splitlines()
    i = 0
    paragraph = []

    def flush():
        if paragraph:
            out.append(line(escape(" ".join(paragraph))))
            paragraph.clear()

    while i < len(lines):
        text = lines[i]
        stripped = text.strip()
        i += 1
        if stripped.startswith("```"):
            flush()
            out += [".PP", ".RS 4", ".nf"]
            while i < len(lines) and not lines[i].strip().startswith("```"):
                out.append(line(lines[i].replace("\\", "\\e").replace("-", "\\-")))
                i += 1
            i += 1
            out += [".fi", ".RE"]
        elif text.startswith("# "):
            flush()
            title, _, what = text[2:].partition(": ")
            out += [".SH NAME", "%s \\- %s" % (escape(title), escape(what))]
        elif text.startswith("## "):
            flush()
            out.append('.SH "%s"' % escape(text[3:].upper()))
        elif not stripped:
            flush()
        elif re.match(r"^(- |\d+\. )", text):
            flush()
            mark = "\\(bu" if text.startswith("- ") else text.split(".")[0] + "."
            paragraph.append(re.sub(r"^(- |\d+\. )", "", text))
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                paragraph.append(lines[i].strip())
                i += 1
            out.append(".IP %s 4" % mark)
            flush()
        else:
            if not paragraph:
                out.append(".PP")
            paragraph.append(stripped)
    flush()
    return "\n".join(out) + "\n"


def main():
    source, output, name, section, version = sys.argv[1:6]
    with open(source, encoding="utf-8") as f:
        page = convert(f.read(), name, section, version)
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
