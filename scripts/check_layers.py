#!/usr/bin/env python3
"""Fails when an include runs against the layers of the code.

The layers, each using only those before it and itself:
  platform -> Common, Timers -> connections -> Consts (the console tool) -> engine -> service;
  gui uses platform, Common and connections only. Only platform includes the operating system's
  own headers. Inside engine and gui the rooms (sub-folders) run one way too (ROOMS): a room uses
  only itself and the rooms before it; files directly in the folder (gui/main.cpp) stand outside
  that order. A folder there that holds sources but is missing from ROOMS is reported as well, so a
  new room is placed in the order before it is used.

scripts/check_layers.py [ROOT]   (ROOT: the tree to check, by default the one holding this script)
Prints one line per wrong include (file:line: folder must not include target (the rule)) and exits
1 when there is any, 0 otherwise; 2 when ROOT holds none of the layer folders."""
import os
import re
import sys

from source_files import source_files

# Folder -> the folders its files may include.
ALLOWED = {
    "platform": {"platform"},
    "Common": {"platform", "Common"},
    "Timers": {"platform", "Common", "Timers"},
    "connections": {"platform", "Common", "Timers", "connections"},
    "Consts": {"platform", "Common", "Timers", "connections", "Consts"},
    "engine": {"platform", "Common", "Timers", "connections", "engine"},
    "service": {"platform", "Common", "Timers", "connections", "Consts", "engine", "service"},
    "gui": {"platform", "Common", "connections", "gui"},
}
LAYERS = ("platform -> Common, Timers -> connections -> Consts -> engine -> service; "
          "gui uses platform, Common and connections")

# Folder -> its rooms in the order they run: each uses only itself and the rooms before it.
ROOMS = {
    "engine": ("packet", "security", "proxy", "net", "port", "protocol", "telnet", "connection"),
    "gui": ("core", "pages", "frame"),
}

# Headers of the operating system, which only platform includes.
OS_HEADERS = re.compile(
    r"^(sys/|linux/|netinet/|arpa/|net/|systemd/|unistd\.h$|fcntl\.h$|termios\.h$|poll\.h$|"
    r"pthread\.h$|dlfcn\.h$|pty\.h$|netdb\.h$|dirent\.h$|ifaddrs\.h$|pwd\.h$|grp\.h$|spawn\.h$|"
    r"sched\.h$|semaphore\.h$|syslog\.h$|signal\.h$|errno\.h$)")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def target_path(root, source, quote, name):
    """The path, relative to root and split into its parts, of the file of the layers an include
    names; None when it names none."""
    if quote == '"':
        # Relative to the including file first, as the compiler looks.
        local = os.path.normpath(os.path.join(os.path.dirname(source), name))
        if os.path.exists(local):
            parts = os.path.relpath(local, root).split(os.sep)
            return parts if parts[0] in ALLOWED else None
    parts = os.path.normpath(name).split(os.sep)
    return parts if parts[0] in ALLOWED else None


def room_of(parts):
    """The room of a file given as path parts (top folder first); None for a file directly in its
    top folder or in a folder without rooms."""
    return parts[1] if parts[0] in ROOMS and len(parts) > 2 else None


def room_rule(folder):
    return "the rooms of %s run %s, each using only those before it" % (folder, " -> ".join(ROOMS[folder]))


def check(root):
    """The wrong includes of the tree, as printable lines; None when the tree has no layer folder."""
    root = os.path.abspath(root)
    folders = [f for f in ALLOWED if os.path.isdir(os.path.join(root, f))]
    if not folders:
        return None
    problems = []
    for source, rel in source_files(root, sorted(folders), SOURCES):
        folder = rel.split(os.sep)[0]
        room = room_of(rel.split(os.sep))
        if room is not None and room not in ROOMS[folder]:
            problems.append("%s: %s/%s is not a room of %s (%s)"
                            % (rel, folder, room, folder, room_rule(folder)))
            room = None  # its includes still keep to the layers
        with open(source, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, name = m.group(1), m.group(2)
                where = "%s:%d" % (rel, number)
                if folder != "platform" and quote == "<" and OS_HEADERS.match(name):
                    problems.append("%s: %s must not include the system header <%s> "
                                    "(only platform does)" % (where, folder, name))
                    continue
                target = target_path(root, source, quote, name)
                if target is None:
                    continue
                if target[0] not in ALLOWED[folder]:
                    problems.append("%s: %s must not include %s (the layers run %s)"
                                    % (where, folder, name, LAYERS))
                    continue
                if room is None or target[0] != folder:
                    continue
                wanted = room_of(target)
                if wanted is None:
                    continue
                rooms = ROOMS[folder]
                if wanted not in rooms:
                    problems.append("%s: %s/%s must not include %s: %s/%s is not a room of %s (%s)"
                                    % (where, folder, room, name, folder, wanted, folder,
                                       room_rule(folder)))
                elif rooms.index(wanted) > rooms.index(room):
                    problems.append("%s: %s/%s must not include %s (%s)"
                                    % (where, folder, room, name, room_rule(folder)))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    if problems is None:
        print("check_layers: no layer folder under %s" % root, file=sys.stderr)
        return 2
    for line in problems:
        print(line)
    if problems:
        print("check_layers: %d include(s) against the layers" % len(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
