"""Which security plug-in files the real pvx_serv loads: a regular file owned by root or the
service's user in a folder held the same way loads; links, foreign owners, writable files and
writable or foreign folders are refused, the reason is in the ERROR reply, and the refused file is
never mapped into the service."""
import os
import shutil
import tempfile
import unittest

from service_process import Service, free_port

PLUGINS = os.path.join(os.environ.get("PVX_BIN_DIR", "build/bin"), "..", "test-plugins")
NOBODY = 65534

ENCRYPTED = ('<connection><type>SERVER</type><name>%s</name><network><incomeport port="%d"/></network>'
             '<port><name>%s</name><type>Virtual</type></port><security><crypt enable="1"/></security>'
             '</connection>')


def place(path, mode=0o644, owner=None):
    """A copy of the test cipher at path."""
    shutil.copy(os.path.join(PLUGINS, "veil.so"), path)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, -1)
    return path


class PluginTrust(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.folder = os.path.join(self.root, "plugins")
        self.outside = os.path.join(self.root, "elsewhere")
        os.makedirs(self.outside)
        self.service = Service(self.root).start()

    def tearDown(self):
        code, err = self.service.stop()
        self.tmp.cleanup()
        self.assertEqual(code, 0, err)

    def fresh_folder(self, mode=0o755, owner=None):
        if os.path.islink(self.folder):
            os.unlink(self.folder)
        elif os.path.isdir(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(self.folder)
        os.chmod(self.folder, mode)
        if owner is not None:
            os.chown(self.folder, owner, -1)
        return self.folder

    def mapped(self, path):
        with open("/proc/%d/maps" % self.service.proc.pid) as maps:
            return os.path.realpath(path) in maps.read()

    def test_only_trusted_files_in_trusted_folders_load(self):
        veil = os.path.join(self.folder, "veil.so")
        target = os.path.join(self.outside, "veil.so")

        def good():
            place(os.path.join(self.fresh_folder(), "veil.so"))
            return veil

        def link_inside():
            place(os.path.join(self.fresh_folder(), "real.so"))
            os.symlink("real.so", veil)
            return os.path.join(self.folder, "real.so")

        def link_outside():
            self.fresh_folder()
            place(target)
            os.symlink(target, veil)
            return target

        def foreign_file():
            return place(os.path.join(self.fresh_folder(), "veil.so"), owner=NOBODY)

        def group_writable_file():
            return place(os.path.join(self.fresh_folder(), "veil.so"), mode=0o664)

        def writable_folder():
            return place(os.path.join(self.fresh_folder(mode=0o777), "veil.so"))

        def sticky_world_folder():
            return place(os.path.join(self.fresh_folder(mode=0o1777), "veil.so"))

        def foreign_folder():
            return place(os.path.join(self.fresh_folder(owner=NOBODY), "veil.so"))

        def linked_folder():
            self.fresh_folder()
            os.rmdir(self.folder)
            real = os.path.join(self.root, "real-plugins")
            os.makedirs(real, exist_ok=True)
            place(os.path.join(real, "veil.so"))
            os.symlink(real, self.folder)
            return os.path.join(real, "veil.so")

        def missing():
            self.fresh_folder()
            return veil

        cases = [
            # what, set-up (returns the file that would be loaded), reason or None when it loads
            ("link inside the folder", link_inside, "plug-in is a symbolic link: %s" % veil),
            ("link out of the folder", link_outside, "plug-in is a symbolic link: %s" % veil),
            ("file of another user", foreign_file,
             "plug-in %s is owned by user %d, not by root or the service's user" % (veil, NOBODY)),
            ("group-writable file", group_writable_file, "plug-in %s is writable by group or others" % veil),
            ("world-writable folder", writable_folder,
             "plug-in folder %s is writable by group or others" % self.folder),
            ("sticky world-writable folder", sticky_world_folder,
             "plug-in folder %s is writable by group or others" % self.folder),
            ("folder of another user", foreign_folder,
             "plug-in folder %s is owned by user %d, not by root or the service's user" % (self.folder, NOBODY)),
            ("folder that is a link", linked_folder,
             "plug-in folder is not a directory (or is a symbolic link): %s" % self.folder),
            ("missing file", missing, "plug-in %s: No such file or directory" % veil),
            # Last: a library that was loaded once may stay mapped after it was let go.
            ("good file", good, None),
        ]
        if os.geteuid() != 0:
            cases = [c for c in cases if "another user" not in c[0]]
        for i, (what, setup, reason) in enumerate(cases):
            with self.subTest(what):
                loaded_from = setup()
                kind, text = self.service.add(ENCRYPTED % ("c%d" % i, free_port(), "pvtrust%d" % i))
                if reason is None:
                    self.assertEqual((kind, text), ("SUCCESS", None))
                else:
                    self.assertEqual(kind, "ERROR")
                    self.assertEqual(text, "Error: 103. cannot load the security plug-ins: " + reason)
                    self.assertFalse(self.mapped(loaded_from), "a refused plug-in was loaded")


if __name__ == "__main__":
    unittest.main()
