#!/usr/bin/env python3
"""A scripted stand-in for the engine, for end-to-end tests of kq.

It creates an engine window in the window directory by the wire format of the
messaging layer (socket plus class record, peer check by user id), answers
probes, queries and run-count commands as its script says, sends the reply
lists a test builds (before or after answering the query), and records every
message it receives with its exact bytes.

As a module:
    peer = Peer(script, window_dir=...)   # script: a dict, see tests/README.md
    peer.start()                          # returns once the window can be found
    ... run kq ...
    peer.stop()
    peer.messages, peer.queries(), peer.reply_results

As a program:
    kestrin_peer.py --script FILE.json [--window-dir DIR] [--record FILE]
                    [--ready-file FILE] [--exit-after-reply]
serves until SIGTERM or SIGINT (or until the first reply is sent with
--exit-after-reply) and removes its window files on the way out.
"""

import argparse
import base64
import fcntl
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time

WM_USER = 0x0400
WM_COPYDATA = 0x004A
ENGINE_CLASS = "KESTRIN_TASKBAR_NOTIFICATION"
QUERY_V1 = 2
QUERY_V2 = 18
NO_VALUE = 0xFFFFFFFFFFFFFFFF

# ItemFieldMask bits in order: (item key, encoding).
FIELDS = [
    ("name", "s"), ("path", "s"), ("full", "s"), ("extension", "s"),
    ("size", "q"), ("date_created", "q"), ("date_modified", "q"), ("date_accessed", "q"),
    ("attributes", "i"), ("file_list", "s"), ("run_count", "i"), ("date_run", "q"),
    ("date_recently_changed", "q"), ("hl_name", "s"), ("hl_path", "s"), ("hl_full", "s"),
]


def default_window_dir():
    """The window directory as the messaging layer resolves it."""
    d = os.environ.get("KESTRIN_WINDOW_DIR")
    if d:
        return d
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return os.path.join(runtime, "kestrin-windows")
    return "/tmp/kestrin-windows-%d" % os.geteuid()


def engine_class(instance=""):
    return ENGINE_CLASS + ("_(%s)" % instance if instance else "")


def utf16(text):
    # surrogatepass keeps lone surrogates, which stand for bytes of names that
    # are not valid UTF-8.
    return text.encode("utf-16-le", "surrogatepass")


def request_header(message, wparam=0, lparam=0, copy_id=0, payload_size=0, form=0):
    return b"KWM1" + struct.pack("<IQqQII", message, wparam & 0xFFFFFFFFFFFFFFFF, lparam,
                                 copy_id, payload_size, form)


def request_frame(message, wparam=0, lparam=0, copy_id=0, payload=b""):
    return request_header(message, wparam, lparam, copy_id, len(payload)) + payload


def result_frame(result):
    return b"KWR1" + b"\0\0\0\0" + struct.pack("<q", result)


def _exchange(handle, directory, send):
    """Connects to a window, sends one message with send(socket) and reads
    the answer; its result, or None when it closed without one."""
    path = os.path.join(directory or default_window_dir(), "%08x.sock" % handle)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        send(s)
        answer = _read_exactly(s, 16)
    except OSError:
        return None
    finally:
        s.close()
    if answer is None or answer[:4] != b"KWR1":
        return None
    return struct.unpack("<q", answer[8:])[0]


def send_message(handle, message, wparam=0, lparam=0, copy_id=0, payload=b"", directory=None):
    """Sends one message to a window; its result, or None when it closed without one."""
    def send(s):
        # Header and payload apart: a large list is not copied once more.
        s.sendall(request_header(message, wparam, lparam, copy_id, len(payload)))
        if payload:
            s.sendall(payload)
    return _exchange(handle, directory, send)


# The ways send_in_file can get a memory-file frame wrong, each a bad frame
# for the receiver: a file shorter than the payload size, a file without the
# seal against shrinking, no descriptor at all, or the payload in the stream
# as well as in the file.
FILE_FAULTS = ("small", "unsealed", "missing", "stream_too")


def send_in_file(handle, message, wparam=0, lparam=0, copy_id=0, payload=b"", directory=None, fault=None):
    """Sends one message with its payload in a sealed memory file (payload
    form 1), or with one of FILE_FAULTS; its result, or None when it closed
    without one."""
    header = request_header(message, wparam, lparam, copy_id, len(payload), form=1)
    fd = os.memfd_create("peer-payload", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    try:
        os.write(fd, payload[:-1] if fault == "small" else payload)
        if fault != "unsealed":
            fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK)
        rights = [] if fault == "missing" else [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("i", fd))]
        stream = header + (payload if fault == "stream_too" else b"")
        return _exchange(handle, directory, lambda s: s.sendmsg([stream], rights))
    except OSError:
        return None
    finally:
        os.close(fd)


def _read_exactly(s, n):
    parts, have = [], 0
    while have < n:
        chunk = s.recv(min(n - have, 1 << 20))
        if not chunk:
            return None
        parts.append(chunk)
        have += len(chunk)
    return b"".join(parts)


# --- Records ----------------------------------------------------------------

def parse_query(copy_id, payload):
    """A QueryV1 or QueryV2 as a dict; None when the payload is too short."""
    if copy_id == QUERY_V2 and len(payload) >= 30:
        window, reply_id, flags, offset, max_results, fields, sort = struct.unpack_from("<7I", payload)
        text = payload[28:]
        version = 2
    elif copy_id == QUERY_V1 and len(payload) >= 22:
        window, reply_id, flags, offset, max_results = struct.unpack_from("<5I", payload)
        fields, sort, text = None, None, payload[20:]
        version = 1
    else:
        return None
    end = 0
    while end + 1 < len(text) and text[end:end + 2] != b"\0\0":
        end += 2
    return {"version": version, "reply_window": window, "reply_id": reply_id, "flags": flags,
            "offset": offset, "max_results": max_results, "fields": fields, "sort": sort,
            "text": text[:end].decode("utf-16-le", "surrogatepass"), "size": len(payload)}


def _split_full(full):
    cut = full.rfind("/")
    return (full[:cut], full[cut + 1:]) if cut >= 0 else ("", full)


def _item_values(item):
    """Every field of an item, the missing ones filled in from the others."""
    v = dict(item)
    if "full" in v and ("name" not in v or "path" not in v):
        path, name = _split_full(v["full"])
        v.setdefault("path", path)
        v.setdefault("name", name)
    v.setdefault("name", "")
    v.setdefault("path", "")
    v.setdefault("full", v["path"] + "/" + v["name"])
    folder = bool(v.get("folder"))
    if "extension" not in v:
        dot = v["name"].rfind(".")
        v["extension"] = v["name"][dot + 1:] if dot >= 0 and not folder else ""
    v.setdefault("attributes", 0x10 if folder else 0x80)
    v.setdefault("run_count", 0)
    v.setdefault("file_list", "")
    v.setdefault("hl_name", v["name"])
    v.setdefault("hl_path", v["path"])
    v.setdefault("hl_full", v["full"])
    return v


def _string_field(text):
    units = utf16(text)
    return struct.pack("<I", len(units) // 2) + units + b"\0\0"


def item_data_v2(item, field_mask):
    """The data bytes of one version-2 item for the mask."""
    v = _item_values(item)
    out = []
    for bit, (key, kind) in enumerate(FIELDS):
        if not field_mask & (1 << bit):
            continue
        if kind == "s":
            out.append(_string_field(v[key]))
        elif kind == "q":
            out.append(struct.pack("<Q", v.get(key, NO_VALUE) & 0xFFFFFFFFFFFFFFFF))
        else:
            out.append(struct.pack("<I", v[key] & 0xFFFFFFFF))
    return b"".join(out)


def build_list_v2(items, field_mask, total=None, offset=0, sort=1):
    """A ResultListV2 block; items are dicts (see tests/README.md)."""
    header = struct.pack("<5I", len(items) if total is None else total, len(items), offset,
                         field_mask, sort)
    records, datas = [], []
    at = 20 + 8 * len(items)
    for item in items:
        data = item_data_v2(item, field_mask)
        records.append(struct.pack("<II", 1 if item.get("folder") else 0, at))
        datas.append(data)
        at += len(data)
    return header + b"".join(records) + b"".join(datas)


def build_list_v1(items, total=None):
    """A ResultListV1 block; items give name, path and flags (2: name alone)."""
    folders = sum(1 for i in items if i.get("folder"))
    files = len(items) - folders
    count = len(items) if total is None else total
    header = struct.pack("<7I", folders, files, count, folders, files, len(items), 0)
    records, strings = [], []
    at = 28 + 12 * len(items)
    for item in items:
        v = _item_values(item)
        name, path = utf16(v["name"]) + b"\0\0", utf16(v["path"]) + b"\0\0"
        records.append(struct.pack("<III", item.get("flags", 0), at, at + len(name)))
        strings += [name, path]
        at += len(name) + len(path)
    return header + b"".join(records) + b"".join(strings)


# --- The window --------------------------------------------------------------

def _sequence_value(table, key, count, default):
    """The answer for the count-th message of a kind: lists step on, their last entry repeats."""
    value = table.get(str(key), default) if isinstance(table, dict) else table
    if isinstance(value, list):
        return value[min(count, len(value) - 1)] if value else default
    return value


def _raw_payload(entry):
    if "raw" in entry:
        return entry["raw"]
    if "raw_hex" in entry:
        return bytes.fromhex(entry["raw_hex"])
    if "raw_b64" in entry:
        return base64.b64decode(entry["raw_b64"])
    if "raw_file" in entry:
        with open(entry["raw_file"], "rb") as f:
            return f.read()
    return None


class Peer:
    def __init__(self, script=None, window_dir=None, record=None):
        self.script = dict(script or {})
        self.directory = window_dir or self.script.get("window_dir") or default_window_dir()
        self.record_path = record or self.script.get("record")
        self.class_name = self.script.get("class") or engine_class(self.script.get("instance", ""))
        self.messages = []        # every message received, in order
        self.reply_results = []   # what kq answered to each reply sent
        self.replies_sent = 0
        self.handle = 0
        self._counts = {}
        self._stop = threading.Event()
        self._thread = None
        self._listener = None

    # Lifecycle.
    def start(self):
        os.makedirs(self.directory, mode=0o700, exist_ok=True)
        while True:
            self.handle = random.randint(1, 0x7FFFFFFF)
            self.socket_path = os.path.join(self.directory, "%08x.sock" % self.handle)
            self.class_path = os.path.join(self.directory, "%08x.class" % self.handle)
            if not os.path.exists(self.socket_path):
                break
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.socket_path)
        self._listener.listen(64)
        self._listener.settimeout(0.05)
        temporary = self.class_path + ".tmp"
        with open(temporary, "wb") as f:
            f.write(self.class_name.encode("utf-8", "surrogateescape"))
        os.rename(temporary, self.class_path)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        self.remove()

    def kill(self):
        """Stops listening as a killed engine does: its files stay behind."""
        self._stop.set()
        if self._thread:
            self._thread.join()
        if self._listener:
            self._listener.close()
            self._listener = None

    def remove(self):
        for p in (getattr(self, "class_path", None), getattr(self, "socket_path", None)):
            if p:
                try:
                    os.unlink(p)
                except FileNotFoundError:
                    pass
        if self._listener:
            self._listener.close()
            self._listener = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait_for_replies(self, n=1, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.replies_sent < n and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.replies_sent >= n

    def queries(self):
        """The queries received, parsed, in order."""
        out = []
        for m in self.messages:
            if m["message"] == WM_COPYDATA and m["id"] in (QUERY_V1, QUERY_V2):
                out.append(parse_query(m["id"], m["payload"]))
        return out

    def probes(self):
        """(wparam, lparam) of every WM_USER message, in order."""
        return [(m["wparam"], m["lparam"]) for m in self.messages if m["message"] == WM_USER]

    # Serving.
    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                self._serve_connection(conn)
            except OSError:
                pass
            finally:
                conn.close()

    def _serve_connection(self, conn):
        conn.settimeout(None)
        cred = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        _, uid, _ = struct.unpack("3i", cred)
        if uid != os.geteuid():
            return
        header = _read_exactly(conn, 40)
        if header is None or header[:4] != b"KWM1":
            return  # a finder's probe, or a broken frame
        message, wparam, lparam, copy_id, size, _ = struct.unpack("<IQqQII", header[4:])
        payload = _read_exactly(conn, size) if size else b""
        if payload is None:
            return
        entry = {"message": message, "wparam": wparam, "lparam": lparam, "id": copy_id,
                 "payload": payload, "time": time.monotonic()}
        self.messages.append(entry)

        result, after = self._answer(entry)
        delay = self.script.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        entry["result"] = result
        self._record(entry)
        if result is not None:
            conn.sendall(result_frame(result))
        conn.close()
        for reply in after:
            self._send_reply(*reply)

    def _count(self, key):
        n = self._counts.get(key, 0)
        self._counts[key] = n + 1
        return n

    def _answer(self, m):
        """The result of a message and the replies to send after it."""
        s = self.script
        if m["message"] == WM_USER:
            probes = {"0": 1, "1": 0, "401": 1, "411": 1}
            probes.update(s.get("probes", {}))
            code = str(m["wparam"])
            if code == "411":
                table = probes["411"]
                value = table.get(str(m["lparam"]), 0) if isinstance(table, dict) else table
                return value, []
            return _sequence_value(probes, code, self._count("probe" + code), 0), []
        if m["message"] != WM_COPYDATA:
            return 0, []
        if m["id"] in (QUERY_V1, QUERY_V2):
            return self._answer_query(m)
        results = {"20": 0, "22": 1, "24": 1}
        results.update(s.get("copydata_results", {}))
        return _sequence_value(results, m["id"], self._count("copy%d" % m["id"]), 0), []

    def _answer_query(self, m):
        s = self.script
        n = self._count("query")
        table = s.get("query_results", 1)
        if isinstance(table, dict):
            result = _sequence_value(table, m["id"], self._count("query%d" % m["id"]), 1)
        else:
            result = _sequence_value({"q": table}, "q", n, 1)
        query = parse_query(m["id"], m["payload"])
        if result != 1 or query is None:
            return result, []
        replies = s.get("reply", {})
        replies = replies if isinstance(replies, list) else [replies]
        blocks = [self._reply_block(entry, query) for entry in replies]
        if s.get("reply_when", "after") == "before":
            for reply in blocks:
                self._send_reply(*reply)
            return result, []
        return result, blocks

    def _reply_block(self, entry, query):
        """(target window, copy-data id, payload, payload form, fault) of one reply."""
        target = entry.get("window", query["reply_window"])
        reply_id = entry.get("id", query["reply_id"])
        block = _raw_payload(entry)
        if block is None:
            items = entry.get("items", [])
            version = entry.get("version", query["version"])
            if version == 2:
                mask = entry.get("field_mask", query["fields"] if query["fields"] is not None else 0x0004)
                block = build_list_v2(items, mask, entry.get("total"), query["offset"], query["sort"] or 1)
            else:
                block = build_list_v1(items, entry.get("total"))
        return target, reply_id, block, entry.get("form", 0), entry.get("fault")

    def _send_reply(self, target, reply_id, block, form=0, fault=None):
        if form == 1:
            result = send_in_file(target, WM_COPYDATA, self.handle, 0, reply_id, block, self.directory, fault)
        else:
            result = send_message(target, WM_COPYDATA, self.handle, 0, reply_id, block, self.directory)
        self.reply_results.append(result)
        self.replies_sent += 1

    def _record(self, m):
        if not self.record_path:
            return
        line = {k: v for k, v in m.items() if k != "payload"}
        line["payload"] = m["payload"].hex()
        with open(self.record_path, "a") as f:
            f.write(json.dumps(line) + "\n")


def read_record(path):
    """The messages a program peer recorded, payloads as bytes."""
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            m = json.loads(line)
            m["payload"] = bytes.fromhex(m["payload"])
            out.append(m)
    return out


def main():
    parser = argparse.ArgumentParser(description="Scripted engine window for kq tests.")
    parser.add_argument("--script", help="JSON file with the peer's script")
    parser.add_argument("--window-dir", help="window directory (default as the layer resolves it)")
    parser.add_argument("--record", help="append every received message as a JSON line here")
    parser.add_argument("--ready-file", help="written once the window can be found")
    parser.add_argument("--exit-after-reply", action="store_true", help="end after the first reply")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    peer = Peer(script, args.window_dir, args.record)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    peer.start()
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write("%08x\n" % peer.handle)
        os.rename(args.ready_file + ".tmp", args.ready_file)
    try:
        while not done.is_set():
            if args.exit_after_reply and peer.replies_sent:
                break
            done.wait(0.02)
    finally:
        peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
