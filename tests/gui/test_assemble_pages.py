"""Runs gui/AssemblePages.cmake on small page folders: include lines give way to their parts with
the values filled in and every other byte kept, and each fault stops the build naming the page and
line, leaving no page behind."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "gui", "AssemblePages.cmake")

# Text that CMake's list and variable handling would mangle if the script let it, and characters of
# more than one byte, which shift every offset after them.
AWKWARD = "a;b [c] [[d]] \\n ${x} @x@ $<y> \"q\" Größe – €\n"


def assemble(files, pages=("page.html",)):
    """Writes files into a fresh folder, assembles pages; returns (exit code, stderr, outputs)."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        out = os.path.join(root, "out")
        os.makedirs(out)
        for name, text in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        run = subprocess.run(
            ["cmake", f"-DROOT={src}", f"-DPAGES={'|'.join(pages)}", f"-DOUT_DIR={out}", "-P", SCRIPT],
            capture_output=True, text=True, timeout=60)
        outputs = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), encoding="utf-8", newline="") as f:
                outputs[name] = f.read()
        return run.returncode, run.stderr, outputs


class AssemblePagesTest(unittest.TestCase):
    def test_include_lines_give_way_to_their_parts(self):
        cases = [
            ("a page without includes is kept byte for byte",
             {"page.html": "<p>\n" + AWKWARD + "</p>"},
             "<p>\n" + AWKWARD + "</p>"),
            ("the whole indented line goes, the part keeps its own indentation",
             {"page.html": "<div>\n    <!--#include parts/p.html-->\n</div>\n", "parts/p.html": "  <b>x</b>\n"},
             "<div>\n  <b>x</b>\n</div>\n"),
            ("values fill every place of their name, awkward text untouched",
             {"page.html": '<!--#include parts/p.html title="Create server" add="Add host"-->\n<i></i>\n',
              "parts/p.html": "<title>{{title}}</title>{{add}}\n" + AWKWARD + "<a>{{title}}</a>\n"},
             "<title>Create server</title>Add host\n" + AWKWARD + "<a>Create server</a>\n<i></i>\n"),
            ("a part without a final line end still ends its line; a last include needs none",
             {"page.html": "<!--#include parts/p.html-->\n<!--#include parts/q.html-->", "parts/p.html": "<p>",
              "parts/q.html": "<q>\n"},
             "<p>\n<q>\n"),
            ("the same part twice, text between kept",
             {"page.html": "<!--#include parts/p.html-->\n" + AWKWARD + "<!--#include parts/p.html-->\n", "parts/p.html": "<p>\n"},
             "<p>\n" + AWKWARD + "<p>\n"),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                code, err, outputs = assemble(files)
                self.assertEqual(code, 0, err)
                self.assertEqual(outputs, {"page.html": want})

    def test_faults_stop_the_build_with_page_and_line(self):
        part = {"parts/p.html": "<p>{{v}}</p>\n"}
        cases = [
            ("no such part", {"page.html": "<a>\n<!--#include parts/none.html-->\n"}, r"page\.html:2: no part parts/none\.html"),
            ("part outside the folder", {"page.html": "<!--#include ../x.html-->\n"}, r"page\.html:1: bad part name"),
            ("part that includes", {"page.html": "<!--#include parts/n.html-->\n", "parts/n.html": "<!--#include parts/p.html-->\n"},
             r"includes another part"),
            ("value missing", {"page.html": "<!--#include parts/p.html-->\n", **part}, r"no value for \{\{v\}\}"),
            ("value nobody takes", {"page.html": '<!--#include parts/p.html v="1" w="2"-->\n', **part}, r"has no \{\{w\}\}"),
            ("values unreadable", {"page.html": "<!--#include parts/p.html v=1-->\n", **part}, r"cannot read the values"),
            ("text before on the line", {"page.html": "<b><!--#include parts/p.html v=\"1\"-->\n", **part}, r"alone on its line"),
            ("text after on the line", {"page.html": "<!--#include parts/p.html v=\"1\"--><b>\n", **part}, r"alone on its line"),
            ("not closed on its line", {"page.html": "<!--#include parts/p.html v=\"1\"\n-->\n", **part}, r"not closed"),
            ("misspelt directive", {"page.html": "<a>\n\n<!-- #include parts/p.html v=\"1\"-->\n", **part}, r"page\.html:3: unreadable include"),
        ]
        for name, files, pattern in cases:
            with self.subTest(name):
                code, err, outputs = assemble(files)
                self.assertNotEqual(code, 0)
                self.assertRegex(err, pattern)
                self.assertEqual(outputs, {})

    def test_a_failing_page_leaves_no_earlier_copy(self):
        with tempfile.TemporaryDirectory() as root:
            out = os.path.join(root, "out")
            src = os.path.join(root, "src")
            os.makedirs(out)
            os.makedirs(src)
            with open(os.path.join(out, "page.html"), "w") as f:
                f.write("stale")
            with open(os.path.join(src, "page.html"), "w") as f:
                f.write("<!--#include parts/none.html-->\n")
            run = subprocess.run(["cmake", f"-DROOT={src}", "-DPAGES=page.html", f"-DOUT_DIR={out}", "-P", SCRIPT],
                                 capture_output=True, text=True, timeout=60)
            self.assertNotEqual(run.returncode, 0)
            self.assertFalse(os.path.exists(os.path.join(out, "page.html")))


if __name__ == "__main__":
    unittest.main()
