#!/usr/bin/env python3
"""Runs the README's examples as written, against an install of a build tree.

    tests/readme_sessions.py BUILD-TREE [--update]

A session is the part of README.md after a line "<!-- session: NAME -->", up
to the next heading of level 2 or the next session. In it, a ```lua block
whose first line is "-- PATH" is the file PATH; a block with lines "$ ..." is
a shell session: each "$ " line is a command (a line ending in "\\" goes on
on the next), and the lines below it are what the command prints, standard
output and error together ("..." stands for any number of lines, at most once
in a command's output). Each session runs in a fresh folder holding a copy of
examples/ and its files, with zemblor installed from the build tree (cmake
--install into a temporary prefix) first on the PATH, and HOME a folder
where zemblor is the source (for "$HOME/zemblor/examples").

--update writes what the commands printed into README.md instead of failing,
for the figures that come from a build (sizes, offsets, savings); the lines
"..." stands for stay out.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(SOURCE, "README.md")
MARKER = re.compile(r"^<!-- session: (\S+) -->$")
FILE_HEADER = re.compile(r"^-- (\S+)$")


class Command:
    def __init__(self, text, line):
        self.text = text
        self.want = []         # the lines it prints, as the README shows them
        self.want_start = line  # index of the first of them in the README


class Session:
    def __init__(self, name):
        self.name = name
        self.files = []  # (path, text)
        self.commands = []


def read_sessions(lines):
    sessions = []
    session = None
    i = 0
    while i < len(lines):
        line = lines[i]
        marker = MARKER.match(line)
        if marker:
            session = Session(marker.group(1))
            sessions.append(session)
        elif line.startswith("## "):
            session = None
        elif session is not None and line.startswith("```"):
            language = line[3:].strip()
            end = i + 1
            while end < len(lines) and lines[end] != "```":
                end += 1
            block = lines[i + 1:end]
            read_block(session, language, block, i + 1)
            i = end
        i += 1
    return sessions


def read_block(session, language, block, first):
    if language == "lua" and block and FILE_HEADER.match(block[0]):
        session.files.append((FILE_HEADER.match(block[0]).group(1), "\n".join(block) + "\n"))
        return
    if not any(line.startswith("$ ") for line in block):
        return
    command = None
    j = 0
    while j < len(block):
        line = block[j]
        if line.startswith("$ "):
            text = line[2:]
            while text.endswith("\\") and j + 1 < len(block):
                j += 1
                text = text[:-1] + " " + block[j].strip()
            command = Command(text, first + j + 1)
            session.commands.append(command)
        elif command is not None:
            command.want.append(line)
        j += 1


def matches(want, got):
    if "..." not in want:
        return want == got
    dots = want.index("...")
    before, after = want[:dots], want[dots + 1:]
    return (len(got) >= len(before) + len(after) and got[:len(before)] == before
            and got[len(got) - len(after):] == after)


def updated(want, got):
    if "..." not in want:
        return got
    dots = want.index("...")
    after = len(want) - dots - 1
    return got[:dots] + ["..."] + (got[len(got) - after:] if after else [])


def run_session(session, work, prefix, env, update, edits):
    folder = os.path.join(work, session.name)
    shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(folder, "examples"))
    for path, text in session.files:
        os.makedirs(os.path.dirname(os.path.join(folder, path)) or folder, exist_ok=True)
        with open(os.path.join(folder, path), "w") as f:
            f.write(text)
    cwd = folder
    failed = False
    for command in session.commands:
        if command.text.startswith("cd "):
            target = os.path.normpath(os.path.join(cwd, command.text[3:]))
            status, got = (0, []) if os.path.isdir(target) else (1, ["no folder " + target])
            if status == 0:
                cwd = target
        else:
            done = subprocess.run(["bash", "-c", command.text], cwd=cwd, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            status = done.returncode
            got = done.stdout.decode("utf-8", "replace").replace("\r", "").split("\n")
            if got and got[-1] == "":
                got.pop()
        if status != 0:
            print(f"FAIL {session.name}: $ {command.text}: exit status {status}")
            print("\n".join(got))
            failed = True
        elif matches(command.want, got):
            print(f"ok {session.name}: $ {command.text}")
        elif update:
            edits.append((command.want_start, len(command.want), updated(command.want, got)))
            print(f"updated {session.name}: $ {command.text}")
        else:
            print(f"FAIL {session.name}: $ {command.text} printed:")
            print("\n".join(got))
            print("where README.md shows:")
            print("\n".join(command.want))
            failed = True
    return not failed


def main():
    tree = os.path.abspath(sys.argv[1])
    update = "--update" in sys.argv[2:]
    with open(README) as f:
        lines = f.read().split("\n")
    sessions = read_sessions(lines)
    if not sessions:
        print("FAIL README.md has no session")
        return 1
    work = tempfile.mkdtemp(prefix="zemblor-readme-")
    try:
        prefix = os.path.join(work, "prefix")
        install = subprocess.run(["cmake", "--install", tree, "--prefix", prefix],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if install.returncode != 0:
            print(install.stdout.decode())
            return 1
        home = os.path.join(work, "home")
        os.makedirs(home)
        os.symlink(SOURCE, os.path.join(home, "zemblor"))
        env = dict(os.environ, LC_ALL="C", HOME=home,
                   PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"])
        env.pop("SOURCE_DATE_EPOCH", None)
        edits = []
        ok = all([run_session(s, work, prefix, env, update, edits) for s in sessions])
        for start, count, new in sorted(edits, reverse=True):
            lines[start:start + count] = new
        if edits:
            with open(README, "w") as f:
                f.write("\n".join(lines))
        if ok:
            print("PASS README.md's sessions: " + ", ".join(s.name for s in sessions))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
