#!/usr/bin/env python3
"""Fails when an include runs against the layers of the code.

The layers, each using only those before it and itself:
  platform -> Common, Timers -> connections -> Consts (the console tool) -> engine -> service;
  gui uses platform, Common and connections only. Only platform includes the operating system's
  own headers.

scripts/check_layers.py [ROOT]   (ROOT: the tree to check, by default the one holding this script)
Prints one line per wrong include (file:line: folder must not include target) and exits 1 when
there is any, 0 otherwise; 2 when ROOT holds none of the layer folders."""
import os
import re
import sys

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

# Headers of the operating system, which only platform includes.
OS_HEADERS = re.compile(
    r"^(sys/|linux/|netinet/|arpa/|net/|systemd/|unistd\.h$|fcntl\.h$|termios\.h$|poll\.h$|"
    r"pthread\.h$|dlfcn\.h$|pty\.h$|netdb\.h$|dirent\.h$|ifaddrs\.h$|pwd\.h$|grp\.h$|spawn\.h$|"
    r"sched\.h$|semaphore\.h$|syslog\.h$|signal\.h$|errno\.h$)")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def target_folder(root, source, quote, name):
    """The layer folder an include names, or None when it names no file of the layers."""
    if quote == '"':
        # Relative to the including file first, as the compiler looks.
        local = os.path.normpath(os.path.join(os.path.dirname(source), name))
        if os.path.exists(local):
            rel = os.path.relpath(local, root)
            top = rel.split(os.sep)[0]
            return top if top in ALLOWED else None
    top = os.path.normpath(name).split(os.sep)[0]
    return top if top in ALLOWED else None


def check(root):
    """The wrong includes of the tree, as printable lines; None when the tree has no layer folder."""
    root = os.path.abspath(root)
    folders = [f for f in ALLOWED if os.path.isdir(os.path.join(root, f))]
    if not folders:
        return None
    problems = []
    for folder in sorted(folders):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for file in sorted(files):
                if not file.endswith(SOURCES):
                    continue
                source = os.path.join(dirpath, file)
                with open(source, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quote, name = m.group(1), m.group(2)
                        where = "%s:%d" % (os.path.relpath(source, root), number)
                        if folder != "platform" and quote == "<" and OS_HEADERS.match(name):
                            problems.append("%s: %s must not include the system header <%s> "
                                            "(only platform does)" % (where, folder, name))
                            continue
                        target = target_folder(root, source, quote, name)
                        if target and target not in ALLOWED[folder]:
                            problems.append("%s: %s must not include %s" % (where, folder, name))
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
