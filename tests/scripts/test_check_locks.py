"""scripts/check_locks.py on small trees in a temporary folder: a lock of the code that the page
does not list, a lock the page lists or names that the code does not have, and a qualified name of
the page that names nothing fail the check with where and what; a tree whose page lists every lock
passes; and the tree itself passes."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "check_locks.py")

# A small tree with a lock of every kind and place the check knows, and what is no lock.
CODE = {
    "engine/Port.h": """// CPort: a port.
#pragma once
#include <mutex>
#include <shared_mutex>

enum class EState : int { kOpen, kClosed };

class CPort : public Common::CRefCounter {
 public:
  std::recursive_mutex& PortMutex() const { return portMutex_; }  // a reference: no lock
  void Close();

 private:
  struct Thread {
    std::mutex m;
  };
  mutable std::recursive_mutex portMutex_;
  mutable std::shared_mutex deviceMutex_;  // std::mutex inComment_;
  std::timed_mutex timed_{};
  const Common::Ptr<CCSLock> transferLock_;
  CCSLock lines_;
  CCSLock* borrowed_ = nullptr;
  const char* text_ = "std::mutex inString_;";
};
""",
    "engine/Port.cpp": """// CPort: a port.
#include "engine/Port.h"

namespace {
std::mutex g_table;
}  // namespace

void CPort::Close() {
  static std::mutex once;
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  std::unique_lock<std::shared_mutex> device(deviceMutex_);
  CCSLock::Guard guard(*transferLock_);
  auto raw = R"(std::mutex inRaw_;)";
}
""",
    "platform/Watch.h": """// Platform::Watch: a watcher.
#pragma once
#include <mutex>
namespace Platform {
template <class T>
class Watch final : public Base<T> {
  boost::intrusive_ptr<CCSLock> shared_;
  std::recursive_timed_mutex deep_;
};
}  // namespace Platform
""",
}

LOCKS = ["CPort::Thread::m", "CPort::portMutex_", "CPort::deviceMutex_", "CPort::timed_",
         "CPort::transferLock_", "CPort::lines_", "g_table", "CPort::Close::once",
         "Watch::shared_", "Watch::deep_"]


def page(locks, prose=""):
    rows = "".join("| `%s` | mutex |\n" % lock for lock in locks)
    return "# Threads\n\n%s\n| lock | kind |\n|---|---|\n%s\nAfter the table.\n" % (prose, rows)


def run(root):
    done = subprocess.run(["/usr/bin/python3", SCRIPT, root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


class CheckLocksTest(unittest.TestCase):
    def tree(self, code, text):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for path, body in list(code.items()) + [("docs/THREADS.md", text)]:
            os.makedirs(os.path.dirname(os.path.join(folder.name, path)), exist_ok=True)
            with open(os.path.join(folder.name, path), "w") as f:
                f.write(body)
        return folder.name

    def test_a_page_that_lists_every_lock_passes(self):
        prose = ("`CPort::portMutex_` comes first; `CPort::Close` and `CPort::PortMutex()` take it, "
                 "`Platform::Watch` and `std::mutex` name things of the code.\n")
        self.assertEqual(run(self.tree(CODE, page(LOCKS, prose))), (0, ""))

    def test_a_planted_lock_the_page_does_not_list_fails(self):
        # (file, its new line after "private:" or at the end, what the report names)
        cases = [
            ("engine/Port.h", "  std::mutex planted_;\n", "engine/Port.h:14: the lock CPort::planted_ "),
            ("engine/Port.h", "  mutable std::shared_timed_mutex planted_;\n",
             "engine/Port.h:14: the lock CPort::planted_ "),
            ("engine/Port.h", "  Common::Ptr<CCSLock> planted_;\n", "engine/Port.h:14: the lock CPort::planted_ "),
            ("platform/Watch.h", "  std::mutex planted_;\n", "platform/Watch.h:7: the lock Watch::planted_ "),
        ]
        for path, line, named in cases:
            with self.subTest(line=line.strip(), path=path):
                code = dict(CODE)
                anchor = " private:\n" if path == "engine/Port.h" else "class Watch final : public Base<T> {\n"
                code[path] = code[path].replace(anchor, anchor + line, 1)
                status, out = run(self.tree(code, page(LOCKS)))
                self.assertEqual(status, 1, out)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertTrue(out.startswith(named), out)
                self.assertIn("is not listed on docs/THREADS.md", out)

    def test_a_lock_the_page_names_but_the_code_lacks_fails(self):
        cases = [
            # (page, the report's line)
            (page(LOCKS + ["CPort::gone_"]), "docs/THREADS.md:%d: CPort::gone_ is listed as a lock, "
             "but the code has no such lock" % (6 + len(LOCKS))),
            (page(LOCKS, "Take `CPort::ghostMutex_` first.\n"),
             "docs/THREADS.md:3: CPort::ghostMutex_ is named as a lock, but the code has no such lock"),
            (page(LOCKS, "Then `CManager::OnRequest` runs.\n"),
             "docs/THREADS.md:3: CManager::OnRequest names nothing in the code"),
            (page(LOCKS + ["CPort::portMutex_"]),
             "docs/THREADS.md:%d: CPort::portMutex_ is listed twice (first on line 7)" % (6 + len(LOCKS))),
        ]
        for text, report in cases:
            with self.subTest(report=report):
                self.assertEqual(run(self.tree(CODE, text)), (1, report + "\n"))

    def test_every_lock_missing_from_the_page_is_reported_with_its_place(self):
        status, out = run(self.tree(CODE, page([])))
        self.assertEqual(status, 1)
        self.assertEqual(sorted(line.split(" the lock ")[1].split(" ")[0] for line in out.splitlines()),
                         sorted(LOCKS))
        self.assertIn("engine/Port.cpp:5: the lock g_table ", out)
        self.assertIn("engine/Port.cpp:9: the lock CPort::Close::once ", out)

    def test_a_tree_without_page_or_sources_is_an_error_not_a_pass(self):
        for code, text in [({}, page([])), (CODE, None)]:
            with self.subTest(page=text is not None):
                folder = tempfile.TemporaryDirectory()
                self.addCleanup(folder.cleanup)
                for path, body in code.items():
                    os.makedirs(os.path.dirname(os.path.join(folder.name, path)), exist_ok=True)
                    with open(os.path.join(folder.name, path), "w") as f:
                        f.write(body)
                if text is not None:
                    os.makedirs(os.path.join(folder.name, "docs"))
                    with open(os.path.join(folder.name, "docs", "THREADS.md"), "w") as f:
                        f.write(text)
                self.assertEqual(run(folder.name)[0], 2)

    def test_the_tree_itself_lists_its_locks(self):
        self.assertEqual(run(SOURCE), (0, ""))


if __name__ == "__main__":
    unittest.main()
