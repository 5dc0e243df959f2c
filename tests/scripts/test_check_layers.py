"""scripts/check_layers.py on small trees in a temporary folder: every include that runs against
the layers, or against the order of the rooms inside engine and gui, fails the check with the file,
line and rule; the allowed ones pass; and the tree itself passes."""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("PVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "check_layers.py")


# Rooms of the planted trees, each given one harmless header.
ROOMS = {
    "engine": ("packet", "security", "proxy", "net", "port", "protocol", "telnet", "connection"),
    "gui": ("core", "pages", "frame"),
}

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
        for layer, rooms in ROOMS.items():
            for room in rooms:
                os.makedirs(os.path.join(folder.name, layer, room))
                with open(os.path.join(folder.name, layer, room, "Base.h"), "w") as f:
                    f.write("#pragma once\n")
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
                self.assertIn("only platform does" if named.startswith("<") else
                              "the layers run platform -> Common, Timers -> connections", out)

    def test_an_include_against_the_rooms_fails_the_check(self):
        engine = "the rooms of engine run packet -> security -> proxy -> net -> port -> protocol -> " \
                 "telnet -> connection, each using only those before it"
        gui = "the rooms of gui run core -> pages -> frame, each using only those before it"
        # (file, its text, where the report points, what it names, the rule it names)
        cases = [
            ("engine/protocol/BaseProtocol.cpp", '#include "engine/connection/BaseConnection.h"\n',
             "engine/protocol/BaseProtocol.cpp:3: ",
             "engine/protocol must not include engine/connection/BaseConnection.h", engine),
            ("engine/net/USocket.cpp", '#include "engine/port/Base.h"\n',
             "engine/net/USocket.cpp:3: ", "engine/net must not include engine/port/Base.h", engine),
            ("engine/packet/Cache.h", '#include "../security/Base.h"\n',
             "engine/packet/Cache.h:3: ", "engine/packet must not include ../security/Base.h", engine),
            ("engine/security/Plugin.cpp", "#include <engine/proxy/Base.h>\n",
             "engine/security/Plugin.cpp:3: ", "engine/security must not include engine/proxy/Base.h", engine),
            ("gui/core/ConnManager.cpp", '#include "gui/pages/PortSelectHelper.h"\n',
             "gui/core/ConnManager.cpp:3: ", "gui/core must not include gui/pages/PortSelectHelper.h", gui),
            ("gui/pages/List.cpp", '#include "gui/frame/Base.h"\n',
             "gui/pages/List.cpp:3: ", "gui/pages must not include gui/frame/Base.h", gui),
            # A room missing from the order: a file in it, and an include of it.
            ("engine/extra/Thing.cpp", '#include "engine/packet/Base.h"\n',
             "engine/extra/Thing.cpp: ", "engine/extra is not a room of engine", engine),
            ("engine/telnet/Option.cpp", '#include "engine/extra/Thing.h"\n',
             "engine/telnet/Option.cpp:3: ", "engine/telnet must not include engine/extra/Thing.h: "
             "engine/extra is not a room of engine", engine),
        ]
        for path, text, where, named, rule in cases:
            with self.subTest(path=path, include=named):
                code, out = run(self.tree({path: "// x\n#include <vector>\n" + text}))
                self.assertEqual(code, 1, out)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertTrue(out.startswith(where), out)
                self.assertIn(named, out)
                self.assertIn(rule, out)

    def test_a_file_outside_the_rooms_still_keeps_to_the_layers(self):
        code, out = run(self.tree({"engine/extra/Thing.cpp": '#include "service/Base.h"\n'}))
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [
            "engine/extra/Thing.cpp: engine/extra is not a room of engine (the rooms of engine run packet "
            "-> security -> proxy -> net -> port -> protocol -> telnet -> connection, each using only "
            "those before it)",
            "engine/extra/Thing.cpp:1: engine must not include service/Base.h (the layers run platform "
            "-> Common, Timers -> connections -> Consts -> engine -> service; gui uses platform, Common "
            "and connections)",
        ])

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
            # Rooms using themselves and the rooms before them, relative or from the root.
            "engine/connection/Client.cpp": '#include "engine/protocol/Base.h"\n#include "engine/telnet/Base.h"\n'
                                            '#include "engine/packet/Base.h"\n#include "Base.h"\n',
            "engine/telnet/Server.cpp": '#include "../net/Base.h"\n#include "engine/port/Base.h"\n',
            "engine/net/USocket.cpp": '#include "engine/proxy/Base.h"\n#include "engine/security/Base.h"\n',
            "engine/port/ComPort.cpp": '#include "engine/packet/Base.h"\n#include "engine/Base.h"\n',
            "gui/frame/MainFrame.cpp": '#include "gui/pages/Base.h"\n#include "gui/core/Base.h"\n',
            "gui/pages/List.h": '#include "gui/core/Base.h"\n#include "connections/Base.h"\n',
            # Files directly in a folder with rooms stand outside their order.
            "gui/main.cpp": '#include "gui/frame/Base.h"\n#include "gui/core/Base.h"\n',
            "engine/Shared.h": '#include "engine/connection/Base.h"\n',
        }))
        self.assertEqual((code, out), (0, ""))

    def test_a_folder_without_layers_is_an_error_not_a_pass(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.assertEqual(run(folder.name)[0], 2)

    def test_the_tree_itself_keeps_its_layers(self):
        self.assertEqual(run(SOURCE), (0, ""))

if __name__ == "__main__":
    unittest.main()
