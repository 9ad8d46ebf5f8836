#!/usr/bin/env python3
"""Independent reader of the VEQ2 MDM file, written from its published layout table.

usage: readmdm.py FILE.mdm            prints the file as JSON
       readmdm.py FILE.mdm EXPECT.json compares with the expected values; exit 1 on a difference

Numbers in EXPECT.json are compared with a relative tolerance of 1e-12; only the keys that
EXPECT.json holds are compared.
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("file ends at %d, %d bytes wanted" % (len(self.data), n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]

    def f64s(self, n):
        return list(struct.unpack("<%dd" % n, self.take(8 * n))) if n else []

    def slot(self):
        b = self.take(13)
        if b[12] != 0:
            raise ValueError("13-byte slot without its zero at %d" % (self.pos - 1))
        return b[:12].decode("latin-1")


def readmdm(path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    m = {}
    if r.take(6) != b"SSVEQ2":
        raise ValueError("not a VEQ2 MDM file")
    m["version"] = r.f32()
    v = m["version"]
    m["n1"], m["n2"], m["N"], m["J"] = r.i32(), r.i32(), r.i32(), r.i32()
    m["missingflag"], m["deletenow"] = r.i32(), r.i32()
    m["mdmtype"] = r.i32() if v > 5.349 else 0
    m["spatialflag"] = r.i32() if v > 6.209 else 0
    m["nspatvar"] = r.i32() if m["spatialflag"] else 0
    m["rawdatatype"] = r.i32()
    m["maxunitsize"] = r.i32()
    n1, n2, J = m["n1"], m["n2"], m["J"]
    m["l1names"] = [r.slot() for _ in range(n1 + 1)]
    m["l2names"] = [r.slot() for _ in range(n2 + 1)]
    if m["rawdatatype"] == 1:
        return m
    pathlen = r.i32()
    nfields = 3 if (m["spatialflag"] and v > 6.281) else 2
    m["rawfilenames"] = [r.take(pathlen).split(b"\0", 1)[0].decode("latin-1") for _ in range(nfields)]
    means = r.f64s(n1 + n2)
    m["l1means"], m["l2means"] = means[:n1], means[n1:]
    if m["rawdatatype"] < 0:
        m["ids"] = r.f64s(J)
    else:
        m["ids"] = [r.slot() for _ in range(J)]
    flat = r.f64s(J * n2)
    m["l2data"] = [flat[j * n2:(j + 1) * n2] for j in range(J)]
    if m["spatialflag"]:
        ns = m["nspatvar"]
        flat = r.f64s(J * ns)
        m["spatdata"] = [flat[j * ns:(j + 1) * ns] for j in range(J)]
        m["spatlow"], m["spathigh"] = r.f64s(2)
    blocks = []
    while r.pos < len(r.data):
        count = r.i32()
        bm = r.f64s(n1)
        recs = r.f64s(count * n1)
        blocks.append({"count": count, "means": bm,
                       "records": [recs[k * n1:(k + 1) * n1] for k in range(count)]})
    m["blocks"] = blocks
    return m


def compare(got, want, where, diffs):
    if isinstance(want, dict):
        for k, w in want.items():
            if not isinstance(got, dict) or k not in got:
                diffs.append("%s.%s missing" % (where, k))
            else:
                compare(got[k], w, "%s.%s" % (where, k), diffs)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            diffs.append("%s: length %s, expected %d" % (where, len(got) if isinstance(got, list) else "-", len(want)))
            return
        for i, (g, w) in enumerate(zip(got, want)):
            compare(g, w, "%s[%d]" % (where, i), diffs)
    elif isinstance(want, float) or isinstance(got, float):
        if abs(got - want) > 1e-12 * max(1.0, abs(want)):
            diffs.append("%s: %r, expected %r" % (where, got, want))
    elif got != want:
        diffs.append("%s: %r, expected %r" % (where, got, want))


def main():
    m = readmdm(sys.argv[1])
    if len(sys.argv) < 3:
        json.dump(m, sys.stdout, indent=1)
        return 0
    with open(sys.argv[2]) as f:
        want = json.load(f)
    diffs = []
    compare(m, want, "mdm", diffs)
    for d in diffs[:50]:
        print(d)
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
