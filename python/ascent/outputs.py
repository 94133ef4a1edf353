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
"""

import csv
import io
import os
import shlex
import tempfile
import zlib
from typing import Any, Iterable, Optional, Sequence

from .errors import ToolError
from .stops import whole

MARKER = "ascent-"
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _kind(path: str) -> str:
    return os.path.splitext(str(path))[1].lower()


def is_ours(path: str) -> bool:
    """An existing file that a tool of this family wrote."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
            if _kind(path) == ".pdf":
                f.seek(max(0, os.path.getsize(path) - 256))
                tail = f.read()
    except OSError:
        return False
    kind = _kind(path)
    if kind == ".png":
        return head.startswith(_PNG_SIGNATURE) and \
            b"tEXtSoftware\0" + MARKER.encode() in head
    if kind in (".svg", ".html"):
        return b"<!-- " + MARKER.encode() in head
    if kind == ".pdf":
        return head.startswith(b"%PDF") and b"\n%" + MARKER.encode() in tail
    return head.startswith(b"# " + MARKER.encode())


def check_output(path: str, option: Optional[str] = None) -> str:
    """Before any work: may the tool write this file?  One-line error,
    naming the path as the user gave it (after the option, if any), if its
    folder is missing or cannot be written into, or it is a file of the
    user's.  Writing into the folder is tried: permissions, a read-only
    file system or a full quota show only then."""
    path = str(path)
    name = f"{option} {path}" if option else path
    if not path:
        raise ToolError(f"{option or 'output'}: the file name is empty")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ToolError(f"cannot write {name}: no folder {folder}")
    if os.path.isdir(path):
        raise ToolError(f"cannot write {name}: it is a folder")
    if os.path.lexists(path) and not is_ours(path):
        raise ToolError(f"{name} exists and was not written by an ascent "
                        f"tool; remove it or choose another name")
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
    return path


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
    and a rename; checks the path first."""
    check_output(path)
    data = mark(data, path, tool)
    # Held: a stop signal waits until the file is in place.
    with whole():
        fd, tmp = _temporary_beside(path)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            os.replace(tmp, path)
        except OSError as e:
            remove_quietly(tmp)
            raise ToolError(f"cannot write {path}: {e.strerror}") from None
        except BaseException:
            remove_quietly(tmp)
            raise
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
        fd, self.tmp = _temporary_beside(self.path)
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
                raise ToolError(f"cannot write {self.path}: {why}; {kept} "
                                f"row{'s' * (kept != 1)} kept") from None
        self.rows += 1

    def _place(self) -> None:
        """Cut off any line not written whole and rename the file into
        place; the temporary file is removed if that fails."""
        fd, self.fd = self.fd, None
        assert fd is not None
        try:
            try:
                if os.fstat(fd).st_size != self.size:
                    os.ftruncate(fd, self.size)
            finally:
                os.close(fd)
            os.replace(self.tmp, self.path)
        except BaseException:
            remove_quietly(self.tmp)
            raise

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
