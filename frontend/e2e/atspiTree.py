#!/usr/bin/python3
# Prints the accessibility tree of the running application named by the first argument,
# as read through the accessibility bus (pyatspi), as one JSON list of nodes: role, name,
# depth, object attributes (the live-region ones among them) and states.
import json
import sys

import pyatspi


def walk(node, depth, out):
    try:
        attrs = dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)
        states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
        out.append({'role': node.getRoleName(), 'name': node.name or '', 'depth': depth,
                    'attrs': attrs, 'states': states})
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception as err:  # a node that went away while it was read
        out.append({'role': 'gone', 'name': str(err), 'depth': depth, 'attrs': {}, 'states': []})


def main():
    want = sys.argv[1]
    out = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == want:
            walk(app, 0, out)
    json.dump(out, sys.stdout)


main()
