#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when the product code's includes form a circle.

A header and its source file (Foo.h and Foo.cpp in one folder) are one unit: a unit depends on
every unit either of its files includes. Only quoted includes that name a file of the tree count.
Prints each circle found, one unit after the other, and exits 1; exits 0 when there is none.
"""
import os
import re
import sys

PRODUCT_DIRS = ["core", "data", "net", "service", "ui", "app", "agent", "tools", "picture", "resources"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def units(root, dirs):
    files = {}
    for top in dirs:
        base = os.path.join(root, top)
        for folder, _, names in os.walk(base):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    path = os.path.relpath(os.path.join(folder, name), root)
                    files[path] = os.path.splitext(path)[0]
    return files


def resolve(root, including, target, files):
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(including), target)), os.path.normpath(target)):
        if candidate in files:
            return candidate
    return None


def graph(root, files):
    edges = {unit: set() for unit in files.values()}
    for path, unit in files.items():
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for line in source:
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1), files)
                if target and files[target] != unit:
                    edges[unit].add(files[target])
    return edges


def circles(edges):
    """Tarjan's strongly connected components, iteratively; those of more than one unit."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def path_through(edges, component):
    """One circle inside a component, for the message: from its first unit back to it."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(edges[node]):
            if child == start:
                walk = [node]
                while previous[walk[-1]] is not None:
                    walk.append(previous[walk[-1]])
                return list(reversed(walk)) + [start]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return component


def main(argv):
    root = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    dirs = argv[2:] or PRODUCT_DIRS
    files = units(root, dirs)
    edges = graph(root, files)
    found = circles(edges)
    for component in found:
        print("include circle: " + " -> ".join(path_through(edges, component)))
        if len(component) > 2:
            print("  (units in it: " + ", ".join(component) + ")")
    if found:
        return 1
    print("include-cycles: %d units, no circle" % len(set(files.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
