"""Output files: checked before any work, written whole, never a user's.

Written to a temporary file in the same folder and renamed into place.  An
existing file is replaced only when a tool of this family wrote it,
recognised by a marker: CSV and text files begin with "# ascent-"; PNG
files carry a tEXt chunk "Software" = "ascent-..."; SVG files a comment
"<!-- ascent-... -->" after the XML declaration; PDF files end with a
comment line "%ascent-...".  Any other existing file is refused with one
line telling to remove it or choose another name.  Every output is checked
before the first flight (`check_outputs`), writing into its folder
included, and every error names the user's path, never the temporary file.
Files get the mode of any file the user makes: 0666 less the umask.

CSV files: the first line is "# ascent-TOOL: ARGUMENTS" (the command line,
shell-quoted) followed by "; key=value" items the tool adds (for instance
seed and profile_sha256); the second line is the header, every column name
carrying its unit ("perigee_km"); inputs are written with repr() so that a
flight can be flown again exactly.

Claims.  Inside `claiming()` (every tool's run) each output name is
claimed when it is checked, before the first flight: a new name is created
exclusively holding a claim line ("# ascent-claim: ..."), an existing file
of ours is taken as it is, and either is held under an advisory lock
(flock) for the run, so that a second run naming it is refused at the
start ("... is being written by another ascent run") while a claim left by
a killed run, whose lock went with it, counts as ours.  A finished file
goes in place only if the name still holds exactly what was claimed (the
same file, its size and times as left); a file that someone else put or
wrote there meanwhile is left as it is, and the finished one is kept under
a new name that the error states.  A claim of a run that wrote nothing
there is removed when the run ends.  Outside `claiming()` (the library) a
name is claimed at the write itself.  Names that are no regular file (a
FIFO, a device) are refused before anything opens them.
"""

import contextlib
import csv
import errno
import fcntl
import io
import os
import shlex
import stat
import tempfile
import zlib
from typing import Any, Iterable, Iterator, Optional, Sequence

from .errors import ToolError
from .stops import whole

MARKER = "ascent-"
# What a name claimed for a run holds until the run's file replaces it.
CLAIM_LINE = b"# " + MARKER.encode() + b"claim: "
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _kind(path: str) -> str:
    return os.path.splitext(str(path))[1].lower()


def _open_regular(path: str) -> int:
    """A read-only descriptor of path, a regular file (a FIFO or a device
    is never opened blocking, nor read); OSError otherwise."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY
                 | os.O_CLOEXEC)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(errno.EINVAL, "not a regular file", path)
    return fd


def _read_marks(fd: int) -> tuple[bytes, bytes]:
    head = os.pread(fd, 4096, 0)
    size = os.fstat(fd).st_size
    return head, os.pread(fd, 256, max(0, size - 256))


def is_ours(path: str) -> bool:
    """An existing file that a tool of this family wrote."""
    try:
        fd = _open_regular(path)
        try:
            head, tail = _read_marks(fd)
        finally:
            os.close(fd)
    except OSError:
        return False
    return _marked(path, head, tail)


def _marked(path: str, head: bytes, tail: bytes) -> bool:
    if head.startswith(CLAIM_LINE):
        return True
    kind = _kind(path)
    if kind == ".png":
        return head.startswith(_PNG_SIGNATURE) and \
            b"tEXtSoftware\0" + MARKER.encode() in head
    if kind in (".svg", ".html"):
        return b"<!-- " + MARKER.encode() in head
    if kind == ".pdf":
        return head.startswith(b"%PDF") and b"\n%" + MARKER.encode() in tail
    return head.startswith(b"# " + MARKER.encode())


def _not_regular(mode: int) -> Optional[str]:
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISDIR(mode):
        return "it is a folder"
    if stat.S_ISFIFO(mode):
        return "it is a FIFO, not a regular file"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "it is a device, not a regular file"
    if stat.S_ISSOCK(mode):
        return "it is a socket, not a regular file"
    return "it is not a regular file"


def check_output(path: str, option: Optional[str] = None) -> str:
    """Before any work: may the tool write this file?  One-line error,
    naming the path as the user gave it (after the option, if any), if its
    folder is missing or cannot be written into, it is no regular file, or
    it is a file of the user's or one another run is writing.  Writing into
    the folder is tried: permissions, a read-only file system or a full
    quota show only then.  Inside `claiming()` the name is claimed for the
    run."""
    path = str(path)
    name = _name(path, option)
    if not path:
        raise ToolError(f"{option or 'output'}: the file name is empty")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ToolError(f"cannot write {name}: no folder {folder}")
    if CLAIMS.depth:
        claim(path, option)
        return path
    _check_name(path, name)
    _probe(folder, path, name)
    return path


def _name(path: str, option: Optional[str]) -> str:
    return f"{option} {path}" if option else path


def _refuse_not_regular(path: str, name: str) -> None:
    """One line if the name holds something other than a regular file
    (a folder, a FIFO, a device), found without opening it."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return
    why = _not_regular(mode)
    if why:
        raise ToolError(f"cannot write {name}: {why}")


def _check_name(path: str, name: str) -> None:
    """The name's file, if any, is a regular file of ours (never opened
    blocking)."""
    _refuse_not_regular(path, name)
    if os.path.lexists(path) and not is_ours(path):
        raise ToolError(f"{name} exists and was not written by an ascent "
                        f"tool; remove it or choose another name")


def _probe(folder: str, path: str, name: str) -> None:
    try:
        # Held: a stop signal must not leave the probe behind.
        with whole():
            fd, probe = tempfile.mkstemp(prefix="." + os.path.basename(path)
                                         + ".", dir=folder)
            os.close(fd)
            os.remove(probe)
    except OSError as e:
        raise ToolError(f"cannot write {name}: no file can be made in "
                        f"{folder} ({e.strerror})") from None


# ---- claims ----------------------------------------------------------------

def _identity(st: os.stat_result) -> tuple[int, ...]:
    """What tells that a name still holds the file as a run left it: the
    same file (device, inode), not written since (size, times)."""
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns,
            st.st_ctime_ns)


def _locker(st: os.stat_result) -> Optional[int]:
    """The process holding a lock on the file, from /proc/locks (Linux),
    or None."""
    want = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:" \
           f"{st.st_ino}"
    try:
        with open("/proc/locks") as f:
            for line in f:
                words = line.split()
                if len(words) > 5 and words[1] == "FLOCK" and \
                        words[5] == want and words[4].isdigit():
                    return int(words[4])
    except OSError:
        pass
    return None


def _lock(fd: int, name: str) -> None:
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        pid = _locker(os.fstat(fd))
        os.close(fd)
        by = f" (process {pid})" if pid is not None else ""
        raise ToolError(f"{name} is being written by another ascent "
                        f"run{by}; wait for it or choose another name") \
            from None


class Claim:
    """An output name held for a run: its file's descriptor, locked, and
    the file's identity as the run left it; `made`: the run created the
    name (or took a claim left by a killed run), so that it removes it if
    it writes nothing there."""

    def __init__(self, path: str, name: str, fd: int, made: bool,
                 folder: bool = False) -> None:
        self.path = path
        self.name = name
        self.fd: Optional[int] = fd
        self.made = made
        self.folder = folder
        self.identity = _identity(os.fstat(fd))

    def holds(self) -> Optional[bool]:
        """Whether the name still holds what was claimed; None when the
        name is gone."""
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            return None
        except OSError:
            return False
        return _identity(st) == self.identity

    def place(self, tmp: str) -> None:
        """The finished file tmp to the name, if the name still holds what
        was claimed (or nothing); otherwise the name is left as it is, tmp
        kept under a new name, and the error says where.  tmp is gone
        after, whatever happens."""
        try:
            held = self.holds()
            if held:
                os.replace(tmp, self.path)
                return
            if held is None:
                try:
                    os.link(tmp, self.path)
                    remove_quietly(tmp)
                    return
                except FileExistsError:
                    pass
            kept = _keep_beside(tmp, self.path)
            raise ToolError(f"{self.path} was changed by someone else during "
                            f"the run; it is left as it is, and this run's "
                            f"file is {kept}")
        except OSError as e:
            remove_quietly(tmp)
            raise ToolError(f"cannot write {self.path}: {e.strerror}") \
                from None
        finally:
            self._close()

    def release(self) -> None:
        """The run wrote nothing here: a name it made goes, if it still
        holds the claim."""
        if self.fd is None:
            return
        try:
            if self.made and self.folder:
                # Only while empty: a folder's times change with its files.
                with contextlib.suppress(OSError):
                    os.rmdir(self.path)
            elif self.made and self.holds():
                remove_quietly(self.path)
        finally:
            self._close()

    def done(self) -> None:
        """The run's files are in place (a folder's): let go."""
        self._close()

    def _close(self) -> None:
        fd, self.fd = self.fd, None
        CLAIMS.forget(self)
        if fd is not None:
            os.close(fd)


def _keep_beside(tmp: str, path: str) -> str:
    """tmp under a new visible name beside path (NAME.new.EXT,
    NAME.new-2.EXT, ...), never replacing anything."""
    stem, ext = os.path.splitext(path)
    for n in range(1, 1000):
        candidate = f"{stem}.new{'' if n == 1 else f'-{n}'}{ext}"
        try:
            os.link(tmp, candidate)
        except FileExistsError:
            continue
        remove_quietly(tmp)
        return candidate
    raise OSError(errno.EEXIST, "no free name beside it")


def _claim_file(path: str, name: str) -> Claim:
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                     | os.O_CLOEXEC, FILE_MODE)
    except FileExistsError:
        pass
    except OSError as e:
        raise ToolError(f"cannot write {name}: no file can be made in "
                        f"{folder} ({e.strerror})") from None
    else:
        # The lock first: a run that sees the name now sees it taken.
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            os.write(fd, CLAIM_LINE + f"being written by process "
                     f"{os.getpid()}\n".encode())
            taken = Claim(path, name, fd, made=True)
        except BaseException as e:
            os.close(fd)
            remove_quietly(path)
            if isinstance(e, OSError):
                # A full disk, or a limit on a file's size (ulimit -f).
                raise ToolError(f"cannot write {name}: {e.strerror}") \
                    from None
            raise
        try:
            _probe(folder, path, name)
        except BaseException:
            taken.release()
            raise
        return taken
    _refuse_not_regular(path, name)
    try:
        fd = _open_regular(path)
    except OSError:
        raise ToolError(f"{name} exists and was not written by an ascent "
                        f"tool; remove it or choose another name") from None
    _lock(fd, name)
    head, tail = _read_marks(fd)
    if not _marked(path, head, tail):
        os.close(fd)
        raise ToolError(f"{name} exists and was not written by an ascent "
                        f"tool; remove it or choose another name")
    taken = Claim(path, name, fd, made=head.startswith(CLAIM_LINE))
    try:
        _probe(folder, path, name)
    except BaseException:
        taken.release()
        raise
    return taken


class _Claims:
    """The names claimed by the run under way (`claiming`).  A lock is held
    by an open file of the process, so one table for the process is what
    there is to have, as for the stop signals' handler."""

    def __init__(self) -> None:
        self.depth = 0
        self.held: dict[str, Claim] = {}

    def forget(self, taken: Claim) -> None:
        for key, value in list(self.held.items()):
            if value is taken:
                del self.held[key]


CLAIMS = _Claims()


@contextlib.contextmanager
def claiming() -> Iterator[None]:
    """Names checked in the block are claimed for it; at its end the claims
    it made and did not fill are let go, a name it made removed."""
    before = set(CLAIMS.held)
    CLAIMS.depth += 1
    try:
        yield
    finally:
        CLAIMS.depth -= 1
        # Held: a stop signal must not leave a claim behind.
        with whole():
            for key in [k for k in CLAIMS.held if k not in before]:
                CLAIMS.held[key].release()


def claim(path: str, option: Optional[str] = None,
          folder: bool = False) -> Claim:
    """The name claimed (see the module's notes): the run's claim if it has
    one, else a new one, kept for the run inside `claiming()` (otherwise
    the caller places or releases it)."""
    key = os.path.abspath(path)
    held = CLAIMS.held.get(key)
    if held is not None:
        return held
    name = _name(path, option)
    # Held: a stop signal must not come between a name's making and its
    # claim's record.
    with whole():
        taken = _claim_folder(path, name) if folder else \
            _claim_file(path, name)
        if CLAIMS.depth:
            CLAIMS.held[key] = taken
    return taken


def _claim_folder(path: str, name: str) -> Claim:
    made = False
    try:
        os.mkdir(path, FOLDER_MODE)
        made = True
    except FileExistsError:
        pass
    except OSError as e:
        raise ToolError(f"{name}: no folder can be made in "
                        f"{os.path.dirname(os.path.abspath(path))} "
                        f"({e.strerror})") from None
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        if made:
            os.rmdir(path)
        raise ToolError(f"{name}: not a folder") from None
    try:
        _lock(fd, name)
    except ToolError:
        if made:
            os.rmdir(path)
        raise
    return Claim(path, name, fd, made, folder=True)


def check_outputs(
        outputs: Iterable[tuple[str, Optional[str]]]) -> None:
    """Every output of a run, checked before the first flight: a list of
    (option, path) pairs, None paths skipped.  Two options naming the same
    file are refused too."""
    seen: dict[str, str] = {}
    for option, path in outputs:
        if path is None:
            continue
        check_output(path, option)
        where = os.path.realpath(path)
        if where in seen:
            raise ToolError(f"{seen[where]} and {option} name the same "
                            f"file {path}")
        seen[where] = option


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


# What a file or folder the user makes gets: 0666 or 0777 less the umask.
# Read once, at start-up, before any thread could create a file while the
# umask is being read.
_UMASK = _umask()
FILE_MODE = 0o666 & ~_UMASK
FOLDER_MODE = 0o777 & ~_UMASK


def _temporary_beside(path: str) -> tuple[int, str]:
    """A file descriptor and name of a new file in path's folder, with the
    mode a file the user makes there would have; an error names path."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".",
                                   dir=folder)
    except OSError as e:
        raise ToolError(f"cannot write {path}: {e.strerror}") from None
    os.fchmod(fd, FILE_MODE)
    return fd, tmp


def mark(data: bytes, path: str, tool: str) -> bytes:
    """The file's bytes with the marker of the family for its kind."""
    tag = (MARKER + tool.removeprefix(MARKER)).encode()
    kind = _kind(path)
    if kind == ".png":
        if not data.startswith(_PNG_SIGNATURE):
            raise ToolError(f"{path}: not a PNG picture")
        body = b"Software\0" + tag
        chunk = (len(body).to_bytes(4, "big") + b"tEXt" + body
                 + zlib.crc32(b"tEXt" + body).to_bytes(4, "big"))
        ihdr_end = 8 + 8 + int.from_bytes(data[8:12], "big") + 4
        return data[:ihdr_end] + chunk + data[ihdr_end:]
    if kind == ".svg":
        comment = b"<!-- " + tag + b" -->\n"
        if data.startswith(b"<?xml"):
            end = data.index(b"?>") + 2
            return data[:end] + b"\n" + comment + data[end:].lstrip(b"\r\n")
        return comment + data
    if kind == ".pdf":
        return data + (b"" if data.endswith(b"\n") else b"\n") + b"%" + tag \
            + b"\n"
    if kind == ".html":
        # After the doctype, which must come first.
        end = data.index(b">") + 1 if data.startswith(b"<!DOCTYPE") else 0
        return data[:end] + b"\n<!-- " + tag + b" -->" + data[end:]
    if data.startswith(b"# " + MARKER.encode()):
        return data
    return b"# " + tag + b"\n" + data


def write_output(path: str, data: bytes, tool: str) -> str:
    """Write bytes (marked for their kind) to path through a temporary file
    put in place of the name's claim; checks the path first."""
    check_output(path)
    data = mark(data, path, tool)
    # Held: a stop signal waits until the file is in place.
    with whole():
        taken = claim(path)
        try:
            fd, tmp = _temporary_beside(path)
        except BaseException:
            taken.release()
            raise
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
        except BaseException as e:
            remove_quietly(tmp)
            taken.release()
            if isinstance(e, OSError):
                raise ToolError(f"cannot write {path}: {e.strerror}") \
                    from None
            raise
        taken.place(tmp)
    return path


def remove_quietly(path: str) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def csv_comment(tool: str, argv: Sequence[str], **items: Any) -> str:
    """The first line of a CSV file: tool, arguments, key=value items."""
    line = f"# {MARKER}{tool.removeprefix(MARKER)}: {shlex.join(argv)}"
    for key, value in items.items():
        line += f"; {key}={value}"
    return line


def csv_number(value: Any) -> str:
    """A number as written in CSV: repr precision, empty for None."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    return repr(float(value))


class CsvOutput:
    """A CSV file written row by row to a temporary file beside the target
    and renamed into place when closed, also after Ctrl-C or a failure, so
    the rows finished so far are kept.  Use as a context manager.

    Every line goes to the file system as soon as it is given, unbuffered,
    so that the file holds every row given so far.  When a line cannot be
    written whole (a full disk, a file size limit), what got in of it is
    cut off, since part of a row is no row; the file goes in place with
    the rows before it, and the error, one line, says how many."""

    def __init__(self, path: str, tool: str, argv: Sequence[str],
                 columns: Sequence[str], **items: Any) -> None:
        self.path = check_output(path)
        self.claim = claim(self.path)
        try:
            fd, self.tmp = _temporary_beside(self.path)
        except BaseException:
            self.claim.release()
            raise
        self.fd: Optional[int] = fd
        self.rows = 0   # data rows written whole
        self.size = 0   # bytes of the lines written whole
        self._line = io.StringIO()
        self.writer = csv.writer(self._line, lineterminator="\n")
        try:
            self._line.write(csv_comment(tool, argv, **items) + "\n")
            self.writer.writerow(columns)
            self._write_line()
        except BaseException as e:
            self.fd = None
            os.close(fd)
            remove_quietly(self.tmp)
            self.claim.release()
            if isinstance(e, OSError):
                # The temporary file's name would mean nothing to the user.
                raise ToolError(f"cannot write {self.path}: {e.strerror}") \
                    from None
            raise

    def _write_line(self) -> None:
        """The line made so far, to the file whole, or an OSError."""
        assert self.fd is not None, "the CSV file is closed"
        data = memoryview(self._line.getvalue().encode("utf-8"))
        self._line.seek(0)
        self._line.truncate()
        left = data
        while left:
            left = left[os.write(self.fd, left):]
        self.size += len(data)

    def row(self, values: Iterable[Any]) -> None:
        self.writer.writerow([v if isinstance(v, str) else csv_number(v)
                              for v in values])
        try:
            self._write_line()
        except OSError as e:
            why = e.strerror
            kept = self.rows
            # A stop signal waits until the rows are in place, and then
            # this error ends the tool.
            with whole():
                try:
                    self._place()
                except OSError:
                    raise ToolError(f"cannot write {self.path}: {why}; no "
                                    f"row could be kept") from None
                except ToolError as placing:
                    raise ToolError(f"cannot write {self.path}: {why}; "
                                    f"{placing}") from None
                raise ToolError(f"cannot write {self.path}: {why}; {kept} "
                                f"row{'s' * (kept != 1)} kept") from None
        self.rows += 1

    def _place(self) -> None:
        """Cut off any line not written whole and put the file in place of
        the name's claim; the temporary file is gone after, whatever
        happens (ToolError when the name is no longer ours, OSError)."""
        fd, self.fd = self.fd, None
        assert fd is not None
        try:
            try:
                if os.fstat(fd).st_size != self.size:
                    os.ftruncate(fd, self.size)
            finally:
                os.close(fd)
        except BaseException:
            remove_quietly(self.tmp)
            self.claim.release()
            raise
        self.claim.place(self.tmp)

    def close(self) -> None:
        if self.fd is None:
            return
        # A stop signal waits until the rows are in place.
        with whole():
            try:
                self._place()
            except OSError as e:
                raise ToolError(f"cannot write {self.path}: {e.strerror}") \
                    from None

    def __enter__(self) -> "CsvOutput":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
