#!/usr/bin/env python3
"""The floors of the packer's rooms, and any circle among them.

    scripts/packer-floors.py [SOURCE_ROOT]

A room is a file's stem below packer/ (x.hpp with x.cpp, and its folder);
an arrow goes from a room to each room of packer/ that its files include.
The floors are the rooms on the longest chain of arrows, the driver's
included. The folders are rooms too: an arrow goes from a folder to each
other folder one of its rooms includes. Prints both, with the longest
chain, and exits with 1 when rooms or folders include each other in a
circle.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
packer = os.path.join(root, 'packer')
include = re.compile(r'^#include\s+"([^"]+)"', re.M)


def read_rooms():
    rooms = {}
    for folder, _, files in os.walk(packer):
        for name in files:
            if name.endswith(('.cpp', '.hpp')):
                path = os.path.join(folder, name)
                stem = os.path.splitext(os.path.relpath(path, packer))[0]
                rooms.setdefault(stem, []).append(path)
    arrows = {room: set() for room in rooms}
    for room, paths in rooms.items():
        for path in paths:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            for m in include.finditer(text):
                target = os.path.normpath(os.path.join(os.path.dirname(path), m.group(1)))
                stem = os.path.splitext(os.path.relpath(target, packer))[0]
                if stem in rooms and stem != room:
                    arrows[room].add(stem)
    return arrows


def floors(arrows):
    """Each room's floor (1 for a room that includes none), and the circles met."""
    height, circles = {}, []

    def visit(room, chain):
        if room in chain:
            circles.append(chain[chain.index(room):] + [room])
            return 0
        if room not in height:
            height[room] = 1 + max((visit(t, chain + [room]) for t in sorted(arrows[room])), default=0)
        return height[room]

    for room in sorted(arrows):
        visit(room, [])
    return height, circles


def longest_chain(arrows, height):
    room = max(sorted(height), key=lambda r: height[r])
    chain = [room]
    while arrows[chain[-1]]:
        chain.append(max(sorted(arrows[chain[-1]]), key=lambda r: height[r]))
    return chain


def folder_of(room):
    return os.path.dirname(room) or '.'


arrows = read_rooms()
height, circles = floors(arrows)
print(f'{len(arrows)} rooms on {max(height.values())} floors')
print('longest chain: ' + ' -> '.join(longest_chain(arrows, height)))
folders = {folder_of(r): set() for r in arrows}
for room, targets in arrows.items():
    for t in targets:
        if folder_of(t) != folder_of(room):
            folders[folder_of(room)].add(folder_of(t))
folder_height, folder_circles = floors(folders)
print(f'{len(folders)} folders on {max(folder_height.values())} floors')
for folder in sorted(folders, key=lambda f: -folder_height[f]):
    print(f'  {folder} -> {" ".join(sorted(folders[folder])) or "nothing"}')
for circle in circles + folder_circles:
    print('circle: ' + ' -> '.join(circle))
sys.exit(1 if circles or folder_circles else 0)
