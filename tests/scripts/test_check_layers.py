"""scripts/check_layers.py on small trees in a temporary folder: every include that runs against
the layers fails the check, the allowed ones pass, and the tree itself passes."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "check_layers.py")


def run(root):
    done = subprocess.run(["/usr/bin/python3", SCRIPT, root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def tree(self, files):
        """A tree holding every layer folder (each with one harmless header) plus the given files."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for layer in ("platform", "Common", "Timers", "connections", "Consts", "engine", "service", "gui"):
            os.makedirs(os.path.join(folder.name, layer))
            with open(os.path.join(folder.name, layer, "Base.h"), "w") as f:
                f.write("#pragma once\n#include <string>\n")
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(folder.name, path)), exist_ok=True)
            with open(os.path.join(folder.name, path), "w") as f:
                f.write(text)
        return folder.name

    def test_an_include_against_the_layers_fails_the_check(self):
        # (file, its text, the wrong include the report names)
        cases = [
            ("Common/CommandBuilder.h", '#include "connections/Base.h"\n', "connections/Base.h"),
            ("Common/Log.cpp", '#include "Timers/Base.h"\n', "Timers/Base.h"),
            ("platform/Socket.cpp", '#include "Common/Base.h"\n', "Common/Base.h"),
            ("connections/Connection.cpp", '#include "engine/Base.h"\n', "engine/Base.h"),
            ("engine/Port.cpp", '  #  include "service/Base.h"\n', "service/Base.h"),
            ("engine/Port.cpp", '#include "Consts/Base.h"\n', "Consts/Base.h"),
            ("Consts/Cmd.cpp", '#include <service/Base.h>\n', "service/Base.h"),
            ("gui/Page.cpp", '#include "engine/Base.h"\n', "engine/Base.h"),
            ("gui/Page.cpp", '#include "Timers/Base.h"\n', "Timers/Base.h"),
            ("gui/pages/List.cpp", '#include "../../service/Base.h"\n', "../../service/Base.h"),
            ("Common/Log.cpp", "#include <sys/socket.h>\n", "<sys/socket.h>"),
            ("engine/Port.cpp", "#include <termios.h>\n", "<termios.h>"),
            ("gui/Page.cpp", "#include <unistd.h>\n", "<unistd.h>"),
        ]
        for path, text, named in cases:
            with self.subTest(path=path, include=named):
                code, out = run(self.tree({path: "// x\n#include <vector>\n" + text}))
                self.assertEqual(code, 1, out)
                self.assertIn("%s:3:" % path, out)
                self.assertIn(named, out)

    def test_includes_along_the_layers_pass(self):
        code, out = run(self.tree({
            "platform/Socket.cpp": '#include "platform/Base.h"\n#include <sys/socket.h>\n#include "Base.h"\n',
            "Timers/Queue.cpp": '#include "Common/Base.h"\n#include "platform/Base.h"\n',
            "connections/C.cpp": '#include "Common/Base.h"\n#include "Timers/Base.h"\n',
            "Consts/Cmd.cpp": '#include "connections/Base.h"\n',
            "engine/Port.cpp": '#include "connections/Base.h"\n#include "Timers/Base.h"\n#include <cerrno>\n',
            "service/main.cpp": '#include "Consts/Base.h"\n#include "engine/Base.h"\n',
            "gui/pages/List.cpp": '#include "../Base.h"\n#include "connections/Base.h"\n#include "Common/Base.h"\n',
            # A name that only looks like a layer folder: pugixml's header, a relative local file.
            "Common/Xml.cpp": '#include <pugixml.hpp>\n#include "XmlWriter.h"\n',
        }))
        self.assertEqual((code, out), (0, ""))

    def test_a_folder_without_layers_is_an_error_not_a_pass(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.assertEqual(run(folder.name)[0], 2)

    def test_the_tree_itself_keeps_its_layers(self):
        code, out = run(SOURCE)
        self.assertEqual((code, out), (0, ""))


if __name__ == "__main__":
    unittest.main()
