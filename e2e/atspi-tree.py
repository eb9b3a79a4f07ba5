#!/usr/bin/python3
"""Prints the controls of the session's accessibility tree as JSON lines.

Each line holds the role, name and description of one object a user can act on.
"""
import json
import sys

import pyatspi

CONTROLS = {
    'push button', 'toggle button', 'check box', 'radio button', 'combo box', 'entry',
    'password text', 'spin button', 'menu item', 'link', 'slider', 'switch', 'page tab',
    'list box',
}


def walk(node, depth=0):
    if node is None or depth > 200:
        return
    try:
        role = node.getRoleName()
        editable = node.getState().contains(pyatspi.STATE_EDITABLE)
    except Exception:
        return
    # A text field is an "entry", or "text" with the editable state.
    if role in CONTROLS or (role == 'text' and editable):
        print(json.dumps({'role': role, 'name': node.name or '', 'description': node.description or ''}), flush=True)
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1)


def main():
    # The test's private session holds no other application than Tolvar and its web view.
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        walk(app)
    return 0


if __name__ == '__main__':
    sys.exit(main())
