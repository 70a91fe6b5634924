"""A fresh working directory with the three builds' result directories, for
tests that run the programs."""
import os
import shutil
import tempfile

RESULT_DIRS = {177: "output3", 80: "output", 100: "output2"}


class Workdir:
    def __init__(self, prefix="treewalk_"):
        self.prefix = prefix

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix=self.prefix)
        for d in RESULT_DIRS.values():
            os.mkdir(os.path.join(self.path, d))
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path)

    def at(self, name):
        return os.path.join(self.path, name)

    def read(self, name, mode="rb"):
        with open(self.at(name), mode) as f:
            return f.read()

    def result(self, build, m, k):
        return self.read(os.path.join(RESULT_DIRS[build], "wilf_%d_%d" % (m, k)))
