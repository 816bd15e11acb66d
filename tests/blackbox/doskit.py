"""What the tests that run a real DOS shell share: DOSBox's settings for a run without a
display, sound or serial ports, which ends when its batch file does (the settings that the
harness runs a DOS build with); the native build to compare with; a FAT floppy image that
a test shapes as it needs."""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

# The settings before any [autoexec] section of the test's own.
HEADLESS_CONF = harness.DOSBOX_CONF

# SDL without a screen or a sound card.
HEADLESS_ENV = harness.DOSBOX_ENV


def native_reference(args, program):
    """The native build that a DOS test compares HARVEX.EXE with, as a harness Program (its
    runs may be another DOS's through `program`, which needs only a run method). The test is
    skipped where there is none, or where the program under test is no HARVEX.EXE (a
    stand-in, whose help shows no banner)."""
    if not args.reference:
        harness.skip("needs a native build to compare with")
    with harness.temp_dir() as work:
        _, out, _ = program.run(["/h"], work, stdin=b"n")
    if not out.startswith(harness.BANNER):
        harness.skip("the program is not HARVEX.EXE (a stand-in?)")
    return harness.Program(args.reference, "")


class FatImage:
    """A FAT12 floppy image made by mkfs.vfat, and changed in place as a test needs it:
    files put in its root directory, an entry's attributes set, the root directory filled
    with empty entries, the free clusters marked bad so that the disk has no room. DOSBox
    mounts it as a drive (a HARVEX_DRIVE_<X> that names a *.img file)."""

    def __init__(self, path, kbytes=1440, root_entries=224):
        subprocess.run(["mkfs.vfat", "-C", path, str(kbytes), "-r", str(root_entries)],
                       check=True, capture_output=True)
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        (self.sector, self.per_cluster, reserved, self.fats, self.root_entries,
         total, _, self.fat_sectors) = struct.unpack_from("<HBHBHHBH", self.data, 11)
        self.cluster = self.sector * self.per_cluster
        self.root = (reserved + self.fats * self.fat_sectors) * self.sector
        self.first_data = self.root + self.root_entries * 32
        self.clusters = (total * self.sector - self.first_data) // self.cluster + 2

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.data)

    def _fat(self, n):
        at = self.root - self.fats * self.fat_sectors * self.sector + n * 3 // 2
        value = self.data[at] | self.data[at + 1] << 8
        return value >> 4 if n & 1 else value & 0xFFF

    def _set_fat(self, n, value):
        for copy in range(self.fats):
            at = (self.root - (self.fats - copy) * self.fat_sectors * self.sector
                  + n * 3 // 2)
            if n & 1:
                self.data[at] = (self.data[at] & 0x0F) | (value << 4 & 0xF0)
                self.data[at + 1] = value >> 4 & 0xFF
            else:
                self.data[at] = value & 0xFF
                self.data[at + 1] = (self.data[at + 1] & 0xF0) | (value >> 8 & 0x0F)

    def _entry(self, name):
        base, _, ext = name.upper().partition(".")
        wanted = base.ljust(8).encode() + ext.ljust(3).encode()
        for at in range(self.root, self.first_data, 32):
            if self.data[at:at + 11] == wanted:
                return at, wanted
        return None, wanted

    def _free_entry(self):
        for at in range(self.root, self.first_data, 32):
            if self.data[at] in (0, 0xE5):
                return at
        raise ValueError("the root directory is full")

    def put(self, name, data, attributes=0x20):
        """A file in the root directory, its clusters taken from the first free ones."""
        at = self._free_entry()
        chain = [n for n in range(2, self.clusters) if self._fat(n) == 0][
            :(len(data) + self.cluster - 1) // self.cluster]
        for i, n in enumerate(chain):
            self._set_fat(n, chain[i + 1] if i + 1 < len(chain) else 0xFFF)
            start = self.first_data + (n - 2) * self.cluster
            piece = data[i * self.cluster:(i + 1) * self.cluster]
            self.data[start:start + len(piece)] = piece
        _, wanted = self._entry(name)
        self.data[at:at + 32] = wanted + bytes([attributes]) + bytes(14) + struct.pack(
            "<HI", chain[0] if chain else 0, len(data))

    def put_folder(self, name):
        """An empty folder in the root directory: its cluster holds "." and ".."."""
        self.put(name, bytes(self.cluster), attributes=0x10)
        at, _ = self._entry(name)
        first = struct.unpack_from("<H", self.data, at + 26)[0]
        self.data[at + 28:at + 32] = bytes(4)  # a folder's entry gives no size
        start = self.first_data + (first - 2) * self.cluster
        for i, dots in enumerate((b".", b"..")):
            cluster = first if i == 0 else 0
            self.data[start + 32 * i:start + 32 * (i + 1)] = (
                dots.ljust(11) + b"\x10" + bytes(14) + struct.pack("<HI", cluster, 0))

    def set_attributes(self, name, attributes):
        at, _ = self._entry(name)
        self.data[at + 11] = attributes

    def fill_root(self):
        """Empty files in every free entry of the root directory."""
        count = 0
        while any(self.data[at] in (0, 0xE5) for at in range(self.root, self.first_data, 32)):
            self.put("FILL%04d.TXT" % count, b"")
            count += 1

    def fill_disk(self, leave=0):
        """Every free cluster but `leave` marked bad: the disk has no room beyond them."""
        free = [n for n in range(2, self.clusters) if self._fat(n) == 0]
        for n in free[leave:]:
            self._set_fat(n, 0xFF7)

    def read(self, name):
        """A file's bytes as its entry and cluster chain hold them, or None."""
        at, _ = self._entry(name)
        if at is None:
            return None
        n, size = struct.unpack_from("<HI", self.data, at + 26)
        out = b""
        while 2 <= n < 0xFF8 and len(out) < size:
            start = self.first_data + (n - 2) * self.cluster
            out += bytes(self.data[start:start + self.cluster])
            n = self._fat(n)
        return out[:size]

    def load(self):
        with open(self.path, "rb") as f:
            self.data = bytearray(f.read())

    def names(self):
        """The names in the root directory, as NAME.EXT."""
        found = []
        for at in range(self.root, self.first_data, 32):
            if self.data[at] in (0, 0xE5):
                continue
            base = self.data[at:at + 8].decode("latin-1").rstrip()
            ext = self.data[at + 8:at + 11].decode("latin-1").rstrip()
            found.append(base + ("." + ext if ext else ""))
        return found
