#!/usr/bin/env python3
"""Independent reader of the VEQ3 MDM file, written from its published layout table.

usage: readmdm3.py FILE.mdm            prints the header counts and the unit blocks
       readmdm3.py FILE.mdm REF         compares with a reference of the merge (lines
                                        "counts N1 N2 N3 maxunitsize", "flags missingflag
                                        deletenow", "missing K", "grand1 ...", "grand2 ...",
                                        "grand3 ...", "unit L3ID L2ID count means... l2values...",
                                        "level3 L3ID values..."); exit 1 on a difference.

Numbers are compared with a relative tolerance of 1e-12. Character IDs are compared without
their blanks, in upper case.
"""
import struct
import sys

MISSING = -1e36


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

    def uid(self, numeric):
        if numeric:
            return "%.0f" % self.f64s(1)[0]
        return self.slot().replace("\0", " ").strip().upper()


def readmdm(path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    m = {}
    if r.take(6) != b"SSVEQ3":
        raise ValueError("not a VEQ3 MDM file")
    m["version"] = r.f32()
    n1, n2, n3, N1, N2, N3 = [r.i32() for _ in range(6)]
    m.update(n1=n1, n2=n2, n3=n3, N1=N1, N2=N2, N3=N3)
    m["missingflag"] = r.i32()
    m["deletenow"] = r.i32()
    m["mdmtype"] = r.i32()
    raw = r.i32()
    m["numeric"] = raw < 0
    m["rawdatatype"] = abs(raw)
    m["maxunitsize"] = r.i32()
    m["names"] = [[r.slot() for _ in range(n + 1)] for n in (n1, n2, n3)]
    pathlen = r.i32()
    if pathlen != 260:
        raise ValueError("pathlen %d" % pathlen)
    m["rawfiles"] = [r.take(pathlen).split(b"\0")[0].decode("latin-1") for _ in range(3)]
    means = r.f64s(n1 + n2 + n3)
    m["grand"] = [means[:n1], means[n1:n1 + n2], means[n1 + n2:]]
    ids3 = [r.uid(m["numeric"]) for _ in range(N3)]
    rows3 = [r.f64s(n3) for _ in range(N3)]
    m["level3"] = list(zip(ids3, rows3))
    units = []
    for _ in range(N2):
        count = r.i32()
        if count < 1 or count > m["maxunitsize"]:
            raise ValueError("unit block with count %d" % count)
        um = r.f64s(n1)
        recs = [r.f64s(n1) for _ in range(count)]
        a = r.uid(m["numeric"])
        b = r.uid(m["numeric"])
        w = r.f64s(n2)
        units.append((a, b, count, um, recs, w))
    if r.pos != len(r.data):
        raise ValueError("%d bytes after the last unit block" % (len(r.data) - r.pos))
    m["units"] = units
    # Invariants of a built file.
    if sum(u[2] for u in units) != N1:
        raise ValueError("N1 is not the sum of the counts")
    if max(u[2] for u in units) != m["maxunitsize"]:
        raise ValueError("maxunitsize is not the largest count")
    for u in units:
        if u[0] not in ids3:
            raise ValueError("level-3 ID %s of a unit is not in the level-3 table" % u[0])
        for rec in u[4]:
            if n1 and all(v == MISSING for v in rec):
                raise ValueError("a record with every value missing")
    for i in ids3:
        if not any(u[0] == i for u in units):
            raise ValueError("level-3 unit %s without level-2 units" % i)
    return m


def close(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(a), abs(b))


def compare(m, ref):
    bad = []
    units = iter(m["units"])
    level3 = iter(m["level3"])
    for line in open(ref):
        f = line.split()
        if not f:
            continue
        k = f[0]
        if k == "counts":
            got = [m["N1"], m["N2"], m["N3"], m["maxunitsize"]]
            if got != [int(x) for x in f[1:]]:
                bad.append("counts %s, expected %s" % (got, f[1:]))
        elif k == "flags":
            got = [m["missingflag"], m["deletenow"]]
            if got != [int(x) for x in f[1:]]:
                bad.append("flags %s, expected %s" % (got, f[1:]))
        elif k == "missing":
            got = sum(1 for u in m["units"] for rec in u[4] for v in rec if v == MISSING)
            if got != int(f[1]):
                bad.append("missing values %d, expected %s" % (got, f[1]))
        elif k.startswith("grand"):
            g = m["grand"][int(k[5]) - 1]
            want = [float(x) for x in f[1:]]
            if len(g) != len(want) or not all(close(a, b) for a, b in zip(g, want)):
                bad.append("%s %s, expected %s" % (k, g, want))
        elif k == "unit":
            u = next(units, None)
            if u is None:
                bad.append("unit %s %s missing" % (f[1], f[2]))
                continue
            vals = u[3] + u[5]
            want = [float(x) for x in f[4:]]
            if (u[0], u[1], u[2]) != (f[1].upper(), f[2].upper(), int(f[3])) or len(vals) != len(want) or \
                    not all(close(a, b) for a, b in zip(vals, want)):
                bad.append("unit %s, expected %s" % ((u[0], u[1], u[2], vals), f[1:]))
        elif k == "level3":
            t = next(level3, None)
            want = [float(x) for x in f[2:]]
            if t is None or t[0] != f[1].upper() or not all(close(a, b) for a, b in zip(t[1], want)):
                bad.append("level-3 unit %s, expected %s" % (t, f[1:]))
    if next(units, None) is not None:
        bad.append("more units than expected")
    if next(level3, None) is not None:
        bad.append("more level-3 units than expected")
    return bad


def main():
    m = readmdm(sys.argv[1])
    if len(sys.argv) < 3:
        print("N1 %d N2 %d N3 %d maxunitsize %d" % (m["N1"], m["N2"], m["N3"], m["maxunitsize"]))
        for u in m["units"]:
            print("unit", u[0], u[1], u[2], " ".join("%.17g" % v for v in u[3] + u[5]))
        return 0
    bad = compare(m, sys.argv[2])
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
