#!/usr/bin/env python3
"""Checks the layering rule of the source tree: a file includes headers only
from its own layer or a lower one. Usage: check_layers.py [ROOT]; prints each
upward include and exits 1 if there is one."""
import os
import re
import sys

# Lowest first. resources/ holds only identifiers and is open to every layer.
# The folders of rank 2 stand side by side: none includes another.
LAYERS = {
    "protocols": 0,
    "resources": 0,
    "base": 1,
    "outputs": 2,
    "backorifice": 2,
    "decoys": 2,
    "desktop": 3,
    "app": 4,
}
SIDE_BY_SIDE_RANK = 2
ENTRY_POINT_RANK = 5  # main.cpp, at the root
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rank_of(path):
    top = path.split("/", 1)[0]
    if "/" not in path:
        return ENTRY_POINT_RANK
    return LAYERS.get(top)


def upward_includes(root):
    found = []
    sources = []
    for top in LAYERS:
        folder = os.path.join(root, top)
        for dirpath, _, names in os.walk(folder):
            for name in names:
                if name.endswith((".cpp", ".h", ".rc")):
                    sources.append(os.path.relpath(os.path.join(dirpath, name), root))
    for name in os.listdir(root):
        if name.endswith(".cpp"):
            sources.append(name)
    for source in sorted(sources):
        own = rank_of(source.replace(os.sep, "/"))
        with open(os.path.join(root, source), encoding="latin-1") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if "/" not in included:
                continue  # a file of the same folder
            other = rank_of(included)
            if other is None:
                found.append("%s: includes %s, which belongs to no layer" % (source, included))
            elif other > own:
                found.append("%s: includes %s from a layer above its own" % (source, included))
            elif other == own == SIDE_BY_SIDE_RANK and included.split("/", 1)[0] != source.split("/", 1)[0]:
                found.append("%s: includes %s from a folder beside its own" % (source, included))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    problems = upward_includes(root)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("layers: no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main())
