"""The source files of the tree's folders, in a fixed order, for the checks in scripts/."""
import os


def source_files(root, folders, suffixes):
    """(path, path relative to root) of every file whose name ends in one of `suffixes` under each
    of root's `folders` that exists, folder by folder in the order given, sub-folders and names
    sorted."""
    for folder in folders:
        for dirpath, dirnames, files in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for file in sorted(files):
                if file.endswith(suffixes):
                    path = os.path.join(dirpath, file)
                    yield path, os.path.relpath(path, root)
