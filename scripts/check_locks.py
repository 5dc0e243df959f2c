#!/usr/bin/env python3
"""Fails when docs/THREADS.md and the code disagree about the locks.

Every lock declared in the source folders (FOLDERS: both programs) must be listed on the page,
and every lock the page names must exist. A lock is a declaration of one of the standard mutexes
(std::mutex, std::recursive_mutex, std::shared_mutex, std::timed_mutex and their recursive and
shared timed kinds), of a CCSLock, or of a counted pointer to a CCSLock (a lock that objects
share): a member, a static, or a variable at namespace scope. Locks in comments and strings,
references, pointers and the mutex types inside lock_guard<...> and the like are not locks.

A lock is named by its enclosing classes (as their definitions spell them) and, for a static in
a function, that function, joined with "::", then its variable: CManager::listMutex_,
CUSocket::Worker::m, CKeyStore::Open::registryMutex; a lock at namespace scope by its variable
alone. Namespaces are left out.

On the page, each table whose first heading is "lock" lists locks, in backticks, in its first
column (one or more per row). Anywhere else on the page a qualified name in backticks that ends in
"_" (`CManager::listMutex_`) must be such a lock, and any other qualified name (`CManager::Stop`,
`CUSocket::dispatch_` aside) must name something of the code: the text A::B appears in a source,
or B is a name inside the body of class A.

scripts/check_locks.py [ROOT]   (ROOT: the tree to check, by default the one holding this script)
Prints one line per problem (where: what) and exits 1 when there is any, 0 otherwise; 2 when ROOT
holds no source folder or no page."""
import os
import re
import sys

from source_files import source_files

FOLDERS = ("platform", "Common", "Timers", "connections", "Consts", "engine", "service", "gui")
PAGE = os.path.join("docs", "THREADS.md")
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")

LOCK_TYPE = (r"(?:(?:Common::|boost::intrusive_|)[Pp]tr\s*<\s*CCSLock\s*>"
             r"|std::(?:recursive_timed_|shared_timed_|recursive_|shared_|timed_)?mutex\b"
             r"|\bCCSLock\b)")
LOCK_DECL = re.compile(r"(?<![\w:])" + LOCK_TYPE + r"\s+([A-Za-z_]\w*)\s*(?=[;{=\[])")
CLASS_HEAD = re.compile(r"\b(?:class|struct|union)\s+(?:alignas\s*\([^)]*\)\s*)?"
                        r"([A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*)\s*(?:final\s*)?(?::(?!:)[^{]*)?$")
NAMESPACE_HEAD = re.compile(r"\bnamespace\b[\w\s:]*$")
FUNCTION_NAME = re.compile(r"(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*(?:<[^()]*>)?\s*\($")
CONTROL = re.compile(r"^\s*(?:if|for|while|switch|catch|do|else|return|try)\b")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
BACKTICKED = re.compile(r"`([^`\n]+)`")
QUALIFIED = re.compile(r"^(~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)+)(?:\(\))?$")


LITERALS = re.compile(r"""
    (?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)
  | //[^\n]*
  | /\*.*?(?:\*/|\Z)
  | (?<![\w])(?:u8|u|U|L)?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?(?:\)(?P=delimiter)"|\Z)
  | (?<![\w'])(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"?
  | (?<![\w'])(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*'?
""", re.M | re.S | re.X)


def strip_code(text):
    """The text with comments, string and character literals and preprocessor lines blanked out
    (newlines kept, so offsets and line numbers stay)."""
    return LITERALS.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def squeeze(name):
    return re.sub(r"\s+", "", name)


class Scope:
    def __init__(self, kind, name, start):
        self.kind = kind    # "class", "function", "namespace" or "block"
        self.name = name
        self.start = start  # offset of the opening brace


def classify(head):
    """What an opening brace preceded by `head` (the code since the last ';', '{' or '}') opens."""
    head = head.strip()
    if re.search(r"\benum\b", head):
        return "block", None
    m = CLASS_HEAD.search(head)
    if m:
        return "class", squeeze(m.group(1))
    if NAMESPACE_HEAD.search(head) or re.search(r'\bextern\s*$', head):
        return "namespace", None
    if CONTROL.match(head) or "(" not in head or re.search(r"[=\]]\s*(?:\([^()]*\))?[^()]*$", head):
        return "block", None
    m = FUNCTION_NAME.search(head[:head.index("(") + 1])
    if m:
        return "function", squeeze(m.group(1))
    return "block", None


def scan_source(path, rel):
    """The locks of one source file as (name, line, file) triples, the identifiers inside the body
    of each class it defines (class name -> set), the names of its namespaces, and its code."""
    with open(path, encoding="utf-8", errors="replace") as f:
        code = strip_code(f.read())
    declarations = {m.start(): m for m in LOCK_DECL.finditer(code)}
    namespaces = set(re.findall(r"\bnamespace\s+([A-Za-z_]\w*)", code))
    locks = []
    members = {}
    stack = []
    last = 0  # offset just after the last ';', '{' or '}'
    events = sorted([m.start() for m in re.finditer(r"[{};]", code)] + list(declarations))
    for i in events:
        c = code[i]
        if i in declarations:
            m = declarations[i]
            parts = [s.name for s in stack if s.kind == "class"]
            functions = [s for s in stack if s.kind == "function"]
            if functions:
                parts.append(functions[-1].name)
            parts.append(m.group(1))
            locks.append(("::".join(parts), code.count("\n", 0, i) + 1, rel))
        if c == "{":
            kind, name = classify(code[last:i])
            stack.append(Scope(kind, name, i))
            last = i + 1
        elif c == "}":
            if stack:
                scope = stack.pop()
                if scope.kind == "class":
                    short = scope.name.split("::")[-1]
                    members.setdefault(short, set()).update(IDENTIFIER.findall(code[scope.start:i]))
            last = i + 1
        elif c == ";":
            last = i + 1
    return locks, members, namespaces, code


def scan_tree(root):
    locks = []
    members = {}
    namespaces = set()
    codes = []
    for path, rel in source_files(root, FOLDERS, SOURCES):
        found, defined, spaces, code = scan_source(path, rel)
        locks.extend(found)
        namespaces |= spaces
        for name, identifiers in defined.items():
            members.setdefault(name, set()).update(identifiers)
        codes.append(re.sub(r"\s*::\s*", "::", code))
    return locks, members, namespaces, "\n".join(codes)


def read_page(path):
    """The locks the page lists ((name, line) pairs) and the other qualified names it shows in
    backticks ((name, line) pairs)."""
    listed = []
    named = []
    in_table = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if not stripped.startswith("|"):
                in_table = False
                cells = None
            else:
                cells = [c.strip() for c in stripped.strip("|").split("|")]
                if cells and cells[0].lower() == "lock":
                    in_table = True
                    continue
                if in_table and re.fullmatch(r"[-: ]*", cells[0]):
                    continue
            first = cells[0] if cells and in_table else ""
            for m in BACKTICKED.finditer(line):
                token = m.group(1).strip()
                if first and m.start() >= line.index(first) and m.end() <= line.index(first) + len(first):
                    listed.append((token, number))
                elif QUALIFIED.match(token):
                    named.append((QUALIFIED.match(token).group(1), number))
    return listed, named


def names_something(name, code, members, namespaces):
    """Whether a qualified name of the page names something of the code: the name stands in the
    code as it is, or its last part is a name inside the class its owner names, or (its owner a
    namespace) a class or a name that stands in the code."""
    if re.search(r"(?<![\w:])" + re.escape(name) + r"\b", code):
        return True
    parts = name.split("::")
    owner, member = parts[-2], parts[-1]
    if member in members.get(owner, ()):
        return True
    return owner in namespaces and (member in members or re.search(r"\b%s\b" % re.escape(member), code))


def check(root):
    """The disagreements as printable lines; None when the tree has no source folder or no page."""
    root = os.path.abspath(root)
    page = os.path.join(root, PAGE)
    if not any(os.path.isdir(os.path.join(root, f)) for f in FOLDERS) or not os.path.isfile(page):
        return None
    locks, members, namespaces, code = scan_tree(root)
    listed, named = read_page(page)
    problems = []
    in_code = {}
    for name, line, rel in locks:
        in_code.setdefault(name, []).append((rel, line))
    on_page = {}
    for name, line in listed:
        if name in on_page:
            problems.append("%s:%d: %s is listed twice (first on line %d)" % (PAGE, line, name, on_page[name]))
            continue
        on_page[name] = line
        if name not in in_code:
            problems.append("%s:%d: %s is listed as a lock, but the code has no such lock" % (PAGE, line, name))
    for name, places in sorted(in_code.items(), key=lambda item: item[1]):
        if name not in on_page:
            rel, line = places[0]
            problems.append("%s:%d: the lock %s is not listed on %s" % (rel, line, name, PAGE))
    for name, line in named:
        if name.endswith("_"):
            if name not in in_code:
                problems.append("%s:%d: %s is named as a lock, but the code has no such lock" % (PAGE, line, name))
            continue
        if not names_something(name, code, members, namespaces):
            problems.append("%s:%d: %s names nothing in the code" % (PAGE, line, name))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    if problems is None:
        print("check_locks: no source folder or no %s under %s" % (PAGE, root), file=sys.stderr)
        return 2
    for line in problems:
        print(line)
    if problems:
        print("check_locks: %d disagreement(s) between the code and %s" % (len(problems), PAGE),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
