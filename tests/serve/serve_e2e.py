#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""lexaloom-serve end to end: the dict client from Debian against its DICT
side, the HTTP API and its headers, every limit and timeout, SIGHUP and
SIGTERM, and a dictionary replaced by the converter while 5,000 requests
run."""
import http.client
import json
import re
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import ANIMALS, HOSTILE, PAYLOAD_BOOK, Folder, Server, convert  # noqa: E402


def get(server, path, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", server.http_port, timeout=10)
    c.request("GET", path, headers=headers or {})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r, body


def read_all(s):
    """Reads from S until the server closes it."""
    while s.recv(65536):
        pass


def dict_session(port, lines, timeout=10):
    """Sends LINES (each ended with CRLF) after the banner; everything read."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    data = b""
    while b"\r\n" not in data:
        data += s.recv(4096)
    s.sendall(b"".join(line + b"\r\n" for line in lines))
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return data


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        convert(cls.folder.path, "animals", ANIMALS)
        convert(cls.folder.path, "zoo", '#NAME "Zoo"\n\ncat\n\tin the zoo\n')
        convert(cls.folder.path, "hostile", HOSTILE)
        with open(os.path.join(cls.folder.path, "house.wav"), "wb") as f:
            f.write(b"RIFF....WAVE")
        cls.server = Server(cls.folder.path)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.folder.close()
        assert status == 0, "SIGTERM gives status 0, not %s" % status

    def dict_client(self, *args):
        if not shutil.which("dict"):
            self.skipTest("the dict client is not installed (Debian package dict)")
        r = subprocess.run(["dict", "-h", "127.0.0.1", "-p", str(self.server.dict_port)] + list(args),
                           capture_output=True, text=True, timeout=30)
        return r.returncode, r.stdout

    def test_dict_client_defines(self):
        # The word as typed answers alone; another case only when it does not.
        status, out = self.dict_client("cat")
        self.assertEqual(status, 0)
        self.assertIn("2 definitions found", out)
        self.assertNotIn("proper name", out)
        status, out = self.dict_client("CAT")
        self.assertEqual(status, 0)
        self.assertIn("3 definitions found", out)
        self.assertIn("From Animals [animals]", out)
        self.assertIn("From Zoo [zoo]", out)
        self.assertIn("a small feline", out)
        self.assertIn("in the zoo", out)

    def test_dict_client_one_database(self):
        status, out = self.dict_client("-d", "zoo", "cat")
        self.assertEqual(status, 0)
        self.assertIn("1 definition found", out)
        self.assertNotIn("Animals", out)

    def test_dict_client_lists_databases_and_strategies(self):
        _, dbs = self.dict_client("-D")
        for name in ("animals", "zoo", "hostile"):
            self.assertIn(" " + name + " ", dbs)
        _, strats = self.dict_client("-S")
        for s in ("exact", "prefix", "suffix", "substring", "re", "lev"):
            self.assertIn(" " + s + " ", strats)

    def test_dict_client_matches_by_levenshtein(self):
        status, out = self.dict_client("-m", "-s", "lev", "dot")
        self.assertEqual(status, 0)
        self.assertIn("animals:", out)
        self.assertIn("dog", out)
        status, out = self.dict_client("-m", "-s", "prefix", "cater")
        self.assertIn("caterpillar", out)

    def test_dict_client_no_match(self):
        status, out = self.dict_client("qqqqq")
        self.assertNotEqual(status, 0)

    def test_dict_protocol_by_hand(self):
        out = dict_session(self.server.dict_port, [b"CLIENT test", b"OPTION MIME",
                                                   b"DEFINE animals house", b"STATUS", b"QUIT"])
        self.assertTrue(out.startswith(b"220 "))
        self.assertIn(b"250 ok - using MIME headers\r\n", out)
        self.assertIn(b"Content-type: text/plain; charset=utf-8\r\n", out)
        self.assertIn(b"151 \"house\" animals \"Animals\"\r\n", out)
        self.assertTrue(out.endswith(b"221 bye\r\n"))

    def test_dict_line_too_long_is_refused_and_the_session_goes_on(self):
        out = dict_session(self.server.dict_port, [b"DEFINE * " + b"a" * 7000, b"SHOW DB", b"QUIT"])
        self.assertIn(b"500 line too long\r\n", out)
        self.assertIn(b"110 3 databases present", out)
        self.assertTrue(out.endswith(b"221 bye\r\n"))

    def test_api(self):
        r, body = get(self.server, "/api/dictionaries")
        self.assertEqual(r.status, 200)
        names = [d["name"] for d in json.loads(body)["dictionaries"]]
        self.assertEqual(sorted(names), ["animals", "hostile", "zoo"])
        r, body = get(self.server, "/api/lookup?q=Cat")
        answers = json.loads(body)["answers"]
        self.assertEqual([(a["dict"], a["headword"], a["tier"]) for a in answers],
                         [("animals", "Cat", "exact")])
        r, body = get(self.server, "/api/lookup?q=CAT")
        answers = json.loads(body)["answers"]
        self.assertEqual([(a["dict"], a["headword"], a["tier"]) for a in answers],
                         [("animals", "Cat", "other case"), ("animals", "cat", "other case"),
                          ("zoo", "cat", "other case")])
        self.assertEqual(answers[1]["definition"], "[b]~[/b] a small [i]feline[/i]\n")
        r, body = get(self.server, "/api/lookup?q=cat&dict=zoo")
        self.assertEqual(len(json.loads(body)["answers"]), 1)
        r, body = get(self.server, "/api/prefix?q=CAT&limit=3")
        self.assertEqual(json.loads(body)["headwords"], ["Cat", "cat", "catalog"])
        r, body = get(self.server, "/api/suggest?q=hose")
        self.assertIn("house", [s["headword"] for s in json.loads(body)["suggestions"]])
        r, body = get(self.server, "/api/lookup?q=hose")
        self.assertEqual(json.loads(body)["answers"], [])
        self.assertIn("house", json.loads(body)["suggestions"])

    def test_every_tier_through_http_and_dict(self):
        """Each tier of the shelf's index, with the tier (and the word form
        it came through) in every HTTP answer, and DEFINE answering from it."""
        cases = (("caterpillar", "exact", "caterpillar", None),
                 ("DOG", "other case", "dog", None),
                 ("naive", "search key", "naïve", None),
                 ("NAÏVE", "other case", "naïve", None),
                 ("houses", "word form", "house", "house"),
                 ("caterpilar", None, None, None))
        for word, tier, headword, via in cases:
            r, body = get(self.server, "/api/lookup?q=" + urllib.parse.quote(word))
            self.assertEqual(r.status, 200, word)
            data = json.loads(body)
            self.assertEqual(data["tier"], tier, word)
            got = [(a["headword"], a["tier"], a.get("via")) for a in data["answers"]]
            if tier is None:
                self.assertEqual(got, [], word)
                self.assertIn("caterpillar", data["suggestions"], word)
                continue
            self.assertEqual(got, [(headword, tier, via)], word)
            out = dict_session(self.server.dict_port,
                               [b"DEFINE animals " + word.encode(), b"QUIT"])
            self.assertIn(b'151 "' + headword.encode() + b'" animals ', out, word)
        # A dictionary chosen answers from its own first tier, even when
        # another answers the word as typed.
        r, body = get(self.server, "/api/lookup?q=Cat&dict=zoo")
        self.assertEqual([(a["dict"], a["headword"], a["tier"])
                          for a in json.loads(body)["answers"]], [("zoo", "cat", "other case")])
        # Prefixes by search key, accents aside.
        r, body = get(self.server, "/api/prefix?q=NAI")
        self.assertEqual(json.loads(body)["headwords"], ["naïve"])
        out = dict_session(self.server.dict_port, [b"MATCH * prefix nai", b"QUIT"])
        self.assertIn(b'animals "na\xc3\xafve"\r\n', out)

    def test_head_is_answered_like_get_without_a_body(self):
        for path in ("/", "/app.js", "/api/lookup?q=cat", "/api/prefix?q=ca", "/nothing",
                     "/api/lookup"):
            r, got = get(self.server, path)
            c = http.client.HTTPConnection("127.0.0.1", self.server.http_port, timeout=10)
            c.request("HEAD", path)
            h = c.getresponse()
            self.assertEqual(h.read(), b"", path)
            self.assertEqual(h.status, r.status, path)
            self.assertEqual(h.getheader("Content-Type"), r.getheader("Content-Type"), path)
            self.assertEqual(h.getheader("Content-Length"), str(len(got)), path)
            self.assertEqual(h.getheader("X-Content-Type-Options"), "nosniff", path)
            # The connection goes on: no body was left to be read as a response.
            c.request("GET", "/api/dictionaries")
            self.assertEqual(c.getresponse().status, 200, path)
            c.close()

    def test_api_errors(self):
        for path, status in (("/api/lookup", 400), ("/api/lookup?q=a&dict=nope", 400),
                             ("/api/lookup?q=%FF", 400), ("/api/lookup?q=a&x=1", 400),
                             ("/api/prefix?q=a&limit=0", 400), ("/api/nothing", 404),
                             ("/nothing", 404), ("/api/lookup?q=" + "a" * 300, 400)):
            r, body = get(self.server, path)
            self.assertEqual(r.status, status, path)
            self.assertIn("error", json.loads(body), path)
            self.assertEqual(r.getheader("Content-Type"), "application/json; charset=utf-8")
        c = http.client.HTTPConnection("127.0.0.1", self.server.http_port, timeout=10)
        c.request("DELETE", "/api/lookup?q=a")
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 405)
        c.request("POST", "/api/lookup?q=a", body=b"x" * 100)
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 413)

    def test_every_response_carries_the_security_headers(self):
        for path in ("/", "/app.js", "/app.css", "/api/lookup?q=cat", "/nothing",
                     "/media/animals/house.wav"):
            r, _ = get(self.server, path)
            csp = r.getheader("Content-Security-Policy") or ""
            self.assertIn("default-src 'none'", csp, path)
            self.assertIn("script-src 'self'", csp, path)
            self.assertNotIn("unsafe-inline", csp, path)
            self.assertEqual(r.getheader("X-Content-Type-Options"), "nosniff", path)
        r, body = get(self.server, "/")
        self.assertEqual(r.getheader("Content-Type"), "text/html; charset=utf-8")
        # No inline script and nothing from elsewhere in the page itself.
        self.assertNotRegex(body.decode(), r"<script>|<script [^>]*>[^<]|https?://|\son[a-z]+=")

    def test_media(self):
        r, body = get(self.server, "/media/animals/house.wav")
        self.assertEqual((r.status, r.getheader("Content-Type"), body), (200, "audio/wav", b"RIFF....WAVE"))
        outside = os.path.join(os.path.dirname(self.folder.path), "secret-%d.wav" % os.getpid())
        with open(outside, "wb") as f:
            f.write(b"secret")
        try:
            os.symlink(outside, os.path.join(self.folder.path, "link.wav"))
            rel = "../" + os.path.basename(outside)
            refused = (400, 403)
            for path, status in (("/media/animals/link.wav", refused),
                                 ("/media/animals/" + urllib.parse.quote(rel, safe=""), refused),
                                 ("/media/animals/" + rel, refused + (404,)),
                                 ("/media/animals/%2Fetc%2Fpasswd.wav", refused),
                                 ("/media/animals/animals.ifo", refused),
                                 ("/media/animals/none.wav", (404,)),
                                 ("/media/nope/house.wav", (404,))):
                r, body = get(self.server, path)
                self.assertIn(r.status, status, path)
                self.assertNotIn(b"secret", body, path)
        finally:
            os.unlink(outside)

    def test_request_line_and_header_limits(self):
        r, _ = get(self.server, "/api/lookup?q=a&" + "x" * 5000)
        self.assertEqual(r.status, 414)
        r, _ = get(self.server, "/api/lookup?q=cat", {"X-Big": "y" * 20000})
        self.assertEqual(r.status, 431)
        # Far beyond the limits: the server answers or closes, and lives on.
        s = socket.create_connection(("127.0.0.1", self.server.http_port), timeout=10)
        try:
            s.sendall(b"GET /?" + b"a" * 2000000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        except OSError:
            pass
        s.close()
        r, _ = get(self.server, "/api/lookup?q=cat")
        self.assertEqual(r.status, 200)

    def test_hostile_dictionary_is_text_in_every_field(self):
        r, body = get(self.server, "/api/lookup?q=" + urllib.parse.quote("<img src=x onerror=alert(2)>"))
        a = json.loads(body)["answers"][0]
        self.assertEqual(a["book"], PAYLOAD_BOOK)  # JSON carries text as it is
        self.assertNotIn("<script", a["html"])
        self.assertNotIn("<img", a["html"])
        self.assertIn("&lt;script&gt;alert(3)&lt;/script&gt;", a["html"])
        _, body = get(self.server, "/api/lookup?q=catnip")
        html = json.loads(body)["answers"][0]["html"]
        for bad in ("<svg", "<b ", "javascript:alert(4)\">"):
            self.assertNotIn(bad, html)
        # Every element is the renderer's: no event attribute, no script URL,
        # and the dictionary's own links lead to this page and nowhere else.
        for tag in re.findall(r"<[^>]*>", html):
            self.assertNotRegex(tag, r"\son\w*=|javascript:")
            if tag.startswith("<a "):
                self.assertRegex(tag, r'^<a class="ref" href="/\?q=[A-Za-z0-9%._~/-]*">$')
        self.assertIn('<a class="ref"', html)


class LimitsTest(unittest.TestCase):
    """A server of its own with short times and few connections."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        convert(cls.folder.path, "animals", ANIMALS)
        cls.server = Server(cls.folder.path, "--request-timeout", "2", "--idle-timeout", "2",
                            "--max-per-address", "4", "--max-connections", "6")

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0
        cls.folder.close()

    def closed_within(self, s, seconds):
        """Whether the server closes S within SECONDS."""
        s.settimeout(seconds)
        try:
            while s.recv(4096):
                pass
            return True
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            return True

    def test_slow_http_client_is_cut_off(self):
        s = socket.create_connection(("127.0.0.1", self.server.http_port))
        start = time.monotonic()
        request = b"GET /api/lookup?q=cat HTTP/1.1\r\nHost: x\r\n\r\n"
        closed = False
        for b in request:  # one byte every half second: 22 s for the whole request
            try:
                s.send(bytes([b]))
            except OSError:
                closed = True
                break
            time.sleep(0.5)
            if time.monotonic() - start > 6:
                break
        closed = closed or self.closed_within(s, 2)
        s.close()
        self.assertTrue(closed)
        self.assertLess(time.monotonic() - start, 8.5)

    def test_idle_http_connection_is_closed(self):
        s = socket.create_connection(("127.0.0.1", self.server.http_port))
        self.assertTrue(self.closed_within(s, 4.5))
        s.close()

    def test_idle_and_slow_dict_clients_are_closed(self):
        s = socket.create_connection(("127.0.0.1", self.server.dict_port))
        self.assertTrue(s.recv(4096).startswith(b"220 "))
        self.assertTrue(self.closed_within(s, 4.5))
        s.close()
        s = socket.create_connection(("127.0.0.1", self.server.dict_port))
        s.recv(4096)
        start = time.monotonic()
        try:
            for b in b"DEFINE * cat":
                s.send(bytes([b]))
                time.sleep(0.4)
        except OSError:
            pass
        self.assertTrue(self.closed_within(s, 3))
        self.assertLess(time.monotonic() - start, 6)
        s.close()

    def test_connections_are_bounded_per_address_and_in_all(self):
        held = [socket.create_connection(("127.0.0.1", self.server.dict_port)) for _ in range(4)]
        try:
            for s in held:
                self.assertTrue(s.recv(4096).startswith(b"220 "))
            extra = socket.create_connection(("127.0.0.1", self.server.dict_port), timeout=5)
            self.assertTrue(extra.recv(4096).startswith(b"420 "))
            extra.close()
            # HTTP counts against the same limits: a fifth connection is shut.
            h = socket.create_connection(("127.0.0.1", self.server.http_port), timeout=5)
            h.sendall(b"GET /api/dictionaries HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(h.recv(4096), b"")
            h.close()
        finally:
            for s in held:
                s.close()
        time.sleep(0.3)
        r, _ = get(self.server, "/api/dictionaries")
        self.assertEqual(r.status, 200)

    def test_connections_that_ended_leave_the_count(self):
        # Each way a client ends a connection, three times over the limit
        # of 4 from one address: a connection still counted (or a socket
        # the server still holds) would refuse the last request.
        request = b"GET /api/lookup?q=cat HTTP/1.1\r\nHost: x\r\n\r\n"
        ways = {
            "answer read whole, then closed": lambda s: (s.sendall(request), read_all(s)),
            "answer read in part": lambda s: (s.sendall(request), s.recv(16)),
            "request never finished": lambda s: s.sendall(request[:9]),
            "nothing sent": lambda s: None,
            "not HTTP": lambda s: (s.sendall(b"GARBAGE\r\n\r\n"), read_all(s)),
        }
        for way, act in ways.items():
            for _ in range(12):
                s = socket.create_connection(("127.0.0.1", self.server.http_port), timeout=5)
                act(s)
                s.close()
            time.sleep(0.3)
            r, _ = get(self.server, "/api/dictionaries")
            self.assertEqual(r.status, 200, way)
        sockets = [f for f in os.listdir(f"/proc/{self.server.proc.pid}/fd")
                   if os.readlink(f"/proc/{self.server.proc.pid}/fd/{f}").startswith("socket:")]
        self.assertLessEqual(len(sockets), 4)  # the listening ones, HTTP and DICT

    @unittest.skipIf(os.environ.get("LEXALOOM_SANITIZED") == "1",
                     "the address sanitizer keeps freed memory aside: the server's growth says nothing")
    def test_connections_leave_no_memory_behind(self):
        # Each connection left about 350 bytes behind with libsoup 3.2:
        # 8,000 of them would grow the server by 2.7 MB.
        def resident_kb():
            with open(f"/proc/{self.server.proc.pid}/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("RssAnon:"))

        def connections(n):
            for _ in range(n):
                s = socket.create_connection(("127.0.0.1", self.server.http_port), timeout=5)
                s.sendall(b"GET /api/dictionaries HTTP/1.1\r\nHost: x\r\n\r\n")
                read_all(s)
                s.close()
            time.sleep(1.2)  # the server lets go of them twice a second

        connections(1000)
        before = resident_kb()
        connections(8000)
        self.assertLess(resident_kb() - before, 1024)


class LiveShelfTest(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        convert(self.folder.path, "animals", ANIMALS)

    def tearDown(self):
        self.folder.close()

    def test_sighup_rescans_and_sigterm_finishes(self):
        server = Server(self.folder.path, "--no-dict", dict_server=False)
        try:
            convert(self.folder.path, "zoo", '#NAME "Zoo"\n\ncat\n\tin the zoo\n')
            server.signal(signal.SIGHUP)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                _, body = get(server, "/api/dictionaries")
                if len(json.loads(body)["dictionaries"]) == 2:
                    break
                time.sleep(0.05)
            self.assertEqual(len(json.loads(body)["dictionaries"]), 2)
            os.unlink(os.path.join(self.folder.path, "zoo.ifo"))
            time.sleep(1.2)
            _, body = get(server, "/api/dictionaries")
            self.assertEqual(len(json.loads(body)["dictionaries"]), 1)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_dictionary_cut_short_in_place_ends_only_its_answers(self):
        """truncate on a served index or data file between two of the
        server's looks at the disk: the answers that read it fail (500, or
        420 over DICT), the others go on, and the server stays up."""
        big = '#NAME "Big"\n\n' + "".join("w%04d\n\tdefinition %d\n" % (i, i)
                                         for i in range(3000))
        for part, size in (("idx", 4096), ("dict", 100)):
            convert(self.folder.path, "big", big)
            server = Server(self.folder.path)
            try:
                _, body = get(server, "/api/lookup?q=w2999")
                self.assertEqual(json.loads(body)["answers"][0]["definition"],
                                 "definition 2999\n")
                os.truncate(os.path.join(self.folder.path, "big." + part), size)
                # First a match that reads the whole mapped index, where the
                # pages past its new end are gone (SIGBUS), before the server
                # could look at the disk; the data file it does not read.
                out = dict_session(server.dict_port, [b"MATCH big suffix 99", b"QUIT"])
                self.assertTrue(out.endswith(b"221 bye\r\n"), out[-200:])
                if part == "idx":
                    self.assertTrue(b"\r\n420 " in out or b"\r\n550 " in out, out[:300])
                else:
                    self.assertIn(b"\r\n152 30 matches found", out)
                # Words not asked before: a kept answer of the earlier
                # generation could be sent until the server looks again.
                for word in ("w2998", "w2500", "w2990"):
                    r, body = get(server, "/api/lookup?q=" + word)
                    if r.status == 200:
                        # The server looked at the disk first: no answer from
                        # the damaged dictionary, never a wrong one.
                        self.assertEqual(json.loads(body)["answers"], [], (part, word, body))
                    else:
                        self.assertEqual(r.status, 500, (part, word, body))
                        self.assertIn("error", json.loads(body))
                    out = dict_session(server.dict_port,
                                       [b"DEFINE big w2997", b"DEFINE * w2996", b"QUIT"])
                    self.assertTrue(out.endswith(b"221 bye\r\n"), out[-200:])
                    self.assertNotIn(b"151 ", out, (part, word))
                _, body = get(server, "/api/lookup?q=dog")
                self.assertEqual(json.loads(body)["answers"][0]["definition"], "a hound\n")
                # Within a second the damaged dictionary is off the shelf.
                time.sleep(1.0)
                _, body = get(server, "/api/dictionaries")
                self.assertEqual([d["name"] for d in json.loads(body)["dictionaries"]],
                                 ["animals"], part)
                self.assertIsNone(server.proc.poll())
            finally:
                self.assertEqual(server.stop(), 0)

    def test_replaced_while_5000_requests_run(self):
        versions = {}
        for n, (word, count) in enumerate((("first", 40), ("second version", 65))):
            versions[n] = '#NAME "Live"\n\n' + "".join(
                "word\n\t%s %d\n" % (word, i) for i in range(count))
        expected = [["%s %d\n" % (w, i) for i in range(c)]
                    for w, c in (("first", 40), ("second version", 65))]
        convert(self.folder.path, "live", versions[0])
        server = Server(self.folder.path, "--no-dict", dict_server=False)
        stop = threading.Event()
        replaced = [0]

        def replace():
            n = 1
            while not stop.is_set():
                convert(self.folder.path, "live", versions[n])
                replaced[0] += 1
                n = 1 - n
                time.sleep(0.02)
            convert(self.folder.path, "live", versions[1])

        t = threading.Thread(target=replace)
        t.start()
        seen = [0, 0]
        wrong = []
        try:
            c = http.client.HTTPConnection("127.0.0.1", server.http_port, timeout=10)
            # 5,000 requests, and on a slow machine more, until both versions
            # have been served (for at most a minute).
            asked, deadline = 0, time.monotonic() + 60
            while asked < 5000 or (min(seen) == 0 and time.monotonic() < deadline):
                asked += 1
                c.request("GET", "/api/lookup?q=word&dict=live")
                r = c.getresponse()
                body = r.read()
                if r.status != 200:
                    wrong.append((r.status, body[:200]))
                    continue
                got = [a["definition"] for a in json.loads(body)["answers"]]
                if got in expected:
                    seen[expected.index(got)] += 1
                else:
                    wrong.append(got[:3])
            c.close()
        finally:
            stop.set()
            t.join()
        try:
            self.assertEqual(wrong, [])
            self.assertGreater(replaced[0], 5)
            self.assertGreater(seen[0], 0)
            self.assertGreater(seen[1], 0)
            # The last version is served within a second of its exchange.
            time.sleep(1.0)
            _, body = get(server, "/api/lookup?q=word&dict=live")
            self.assertEqual([a["definition"] for a in json.loads(body)["answers"]], expected[1])
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
