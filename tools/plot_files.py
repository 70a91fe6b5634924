"""What tools/plot-profile and tools/plot-grid share: the statistics files
they read and the pictures they write."""
import csv
import io
import os

RUN_HEADER = ["genus", "children", "expanded", "pruned", "last_level_children", "lines"]
GRID_HEADER = ["m", "k", "children", "expanded", "pruned", "last_level_children", "lines", "counterexamples",
               "seconds"]
# Read as text; every other column is a number.
TEXT_COLUMNS = {"walk", "program", "commit"}
FORMATS = {".png": "png", ".pdf": "pdf", ".svg": "svg"}
# Every picture carries this mark: a file without it is not replaced.
MARK = "treewalk tools/plot-"


class BadInput(Exception):
    pass


def read_csv(path, what):
    """The rows of a CSV file, the header first, all of one length."""
    try:
        with open(path, newline="") as f:
            text = f.read()
        rows = list(csv.reader(io.StringIO(text, newline="")))
    except (UnicodeDecodeError, csv.Error):
        raise BadInput("%s: not %s (not text in CSV)" % (path, what))
    # A row cut inside its last field has all its fields: only its end tells.
    if text and not text.endswith("\n"):
        raise BadInput("%s: cut short (its last line has no end)" % path)
    for row in rows[1:]:
        if len(row) != len(rows[0]):
            raise BadInput("%s: a row of %d fields: %s" % (path, len(row), ",".join(row)))
    return rows


def kind_of(rows):
    """'run' or 'grid' by a statistics file's header, or None."""
    if rows and rows[0][:len(RUN_HEADER)] == RUN_HEADER:
        return "run"
    if rows and rows[0][:len(GRID_HEADER)] == GRID_HEADER:
        return "grid"
    return None


def read_grid(path, rows=None):
    """{(m, k): row as a dict of numbers, TEXT_COLUMNS kept as text} of a grid's statistics file."""
    rows = rows if rows is not None else read_csv(path, "a grid's statistics file")
    if kind_of(rows) != "grid":
        raise BadInput("%s: not a grid's statistics file (its first line must start %s)"
                       % (path, ",".join(GRID_HEADER)))
    header = rows[0]
    cells = {}
    for row in rows[1:]:
        try:
            cell = {name: (value if name in TEXT_COLUMNS else float(value) if name == "seconds" else int(value))
                    for name, value in zip(header, row)}
        except ValueError:
            raise BadInput("%s: not a number in %s" % (path, ",".join(row)))
        if not 1 <= cell["k"] < cell["m"]:
            raise BadInput("%s: no (m, k) of a grid in %s" % (path, ",".join(row)))
        if (cell["m"], cell["k"]) in cells:
            raise BadInput("%s: (m, k) = (%d, %d) twice" % (path, cell["m"], cell["k"]))
        cells[(cell["m"], cell["k"])] = cell
    if not cells:
        raise BadInput("%s: a grid's statistics file without rows" % path)
    return cells


def walk_of(values, path):
    """The walk a file's rows name: skipping, exhaustive, or None for files
    older than the column."""
    walks = set(values)
    if len(walks) > 1:
        raise BadInput("%s: rows of different walks (%s)" % (path, ", ".join(sorted(walks))))
    return walks.pop() if walks else None


def output_format(path):
    """The picture's format, from its name's suffix."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in FORMATS:
        raise BadInput("%s: the picture's name must end in .png, .pdf or .svg" % path)
    return FORMATS[suffix]


def check_replaceable(path):
    """Refuses an existing file unless a plot tool wrote it."""
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 22)
    except FileNotFoundError:
        return
    except IsADirectoryError:
        raise BadInput("cannot write %s: it is a directory" % path)
    except OSError as e:
        raise BadInput("cannot write %s: %s" % (path, e.strerror))
    if MARK.encode() not in data:
        raise BadInput("%s exists and was not drawn by a plot tool; remove it or give another -o" % path)


def save(fig, path, tool):
    """Writes fig to path in the format its suffix names, marked as drawn by tool."""
    fmt = output_format(path)
    key = {"png": "Software", "pdf": "Creator", "svg": "Creator"}[fmt]
    try:
        fig.savefig(path, format=fmt, metadata={key: MARK + tool.split("-", 1)[1]})
    except OSError as e:
        raise BadInput("cannot write %s: %s" % (path, e.strerror or e))
