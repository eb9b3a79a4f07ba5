#!/usr/bin/python3
"""Prints each table of the session's accessibility tree as one JSON line.

The line holds the table's row count as the Table interface gives it, its object attributes, and
the attributes of the rows it exposes (a row's place in the whole table among them).
"""
import json

import pyatspi


def attributes(node):
    try:
        return dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)
    except Exception:
        return {}


def rows_of(node, found, depth=0):
    if node is None or depth > 4:
        return
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
            role = child.getRoleName()
        except Exception:
            continue
        if role == 'table row':
            found.append(attributes(child))
        else:
            rows_of(child, found, depth + 1)


def walk(node, depth=0):
    if node is None or depth > 200:
        return
    try:
        role = node.getRoleName()
    except Exception:
        return
    if role == 'table':
        try:
            n_rows = node.queryTable().nRows
        except Exception:
            n_rows = None
        rows = []
        rows_of(node, rows)
        print(json.dumps({'nRows': n_rows, 'attributes': attributes(node), 'rows': rows}), flush=True)
        return
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        walk(app)


if __name__ == '__main__':
    main()
