#!/usr/bin/env python3
"""Reads the frontmatter of each file given with two YAML readers stricter
than the one the program uses: PyYAML's own (pure Python) and libyaml's,
through PyYAML. Prints one JSON object per file: for each reader either the
error it gave, or the "name" and "description" it read (a value that is not
a text is reported as such, so a number or a date never passes for one).

The frontmatter is the text between a first line "---" and the next line
"---" (trailing blanks and a carriage return allowed), as tools cut it; a
byte-order mark before the first line is passed over.
"""
import json
import sys

import yaml


def block_of(text):
    lines = text.removeprefix("\ufeff").split("\n")
    if not lines or lines[0].rstrip(" \t\r") != "---":
        return None
    for at in range(1, len(lines)):
        if lines[at].rstrip(" \t\r") == "---":
            return "\n".join(lines[1:at]) + "\n"
    return None


def read(block, loader):
    try:
        data = yaml.load(block, Loader=loader)
    except yaml.YAMLError as error:
        return {"error": str(error)}
    if not isinstance(data, dict):
        return {"error": "not a mapping"}
    values = {}
    for key in ("name", "description"):
        if key in data:
            value = data[key]
            values[key] = value if isinstance(value, str) else {"not a text": repr(value)}
    return values


def main():
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8", newline="") as file:
            block = block_of(file.read())
        record = {"file": path}
        if block is None:
            record["python"] = record["libyaml"] = {"error": "no frontmatter"}
        else:
            record["python"] = read(block, yaml.SafeLoader)
            record["libyaml"] = read(block, yaml.CSafeLoader)
        print(json.dumps(record))


if __name__ == "__main__":
    main()
