# SPDX-License-Identifier: MIT
"""Shared by the server's end-to-end tests: dictionaries converted by the
real converter in a temporary folder, and a real lexaloom-serve on free
ports, stopped with SIGTERM at the end."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

CONVERTER = os.environ.get("DSL2LEXALOOM", "dsl2lexaloom")
SERVER = os.environ.get("LEXALOOM_SERVE", "lexaloom-serve")

ANIMALS = ('#NAME "Animals"\n\n'
           "cat\n\t[b]~[/b] a small [i]feline[/i]\n"
           "Cat\n\tthe proper name\n"
           "catalog\n\ta list\n"
           "caterpillar\n\ta larva\n"
           "bobcat\n\ta wild cat\n"
           "dog\n\ta hound\n"
           "house\n\ta building [s]house.wav[/s]\n"
           "naïve\n\tartless\n")

# Script in every place a dictionary author controls: book name, headwords,
# definitions, links, attributes.
PAYLOAD_BOOK = "<script>alert('book')</script>'><img src=x onerror=alert(1)>"
HOSTILE = ('#NAME "' + PAYLOAD_BOOK + '"\n\n'
           '<img src=x onerror=alert(2)>\n\t<script>alert(3)</script> plain\n'
           'catnip\n\t<a href="javascript:alert(4)">go</a> "><svg onload=alert(5)> '
           "' onmouseover='alert(6)' [ref]<b onclick=alert(7)>x</b>[/ref]\n")


def source_bytes(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def convert(folder, name, text):
    """Writes NAME.dsl in FOLDER and converts it there."""
    path = os.path.join(folder, name + ".dsl")
    with open(path, "wb") as f:
        f.write(source_bytes(text))
    r = subprocess.run([CONVERTER, name + ".dsl"], cwd=folder, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("converter failed: " + r.stderr.decode(errors="replace"))
    os.unlink(path)


class Server:
    """lexaloom-serve on free ports over FOLDER."""

    def __init__(self, folder, *args, dict_server=True):
        argv = [SERVER, "--listen", "127.0.0.1:0"]
        argv += ["--dict-listen", "127.0.0.1:0"] if dict_server else ["--no-dict"]
        argv += list(args) + [folder]
        self.log = tempfile.TemporaryFile()
        # The shelf's index is kept in a cache of the test's own, and no
        # order of the user's applies.
        self.home = tempfile.mkdtemp(prefix="lexaloom-serve-home-")
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     env=env)
        self.http_port = self.dict_port = None
        deadline = time.monotonic() + 60
        while self.http_port is None or (dict_server and self.dict_port is None):
            line = self.proc.stdout.readline()
            if not line or time.monotonic() > deadline:
                raise RuntimeError("the server did not start: " + self.errors())
            if "HTTP on http://" in line:
                self.http_port = int(line.rsplit(":", 1)[1].strip().rstrip("/"))
            elif "DICT on " in line:
                self.dict_port = int(line.rsplit(":", 1)[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.http_port, path)

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self):
        """SIGTERM; the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=20)
        finally:
            self.proc.stdout.close()
            self.log.close()
            shutil.rmtree(self.home, ignore_errors=True)


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="lexaloom-serve-test-")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)
