"""report.html: one self-contained page with the summary, plots and a sortable
table of the files (no network resources; the plots are inline PNG)."""

import base64
import html
import io
import os

from ._batch_summary import had_defects

STATUS_COLOURS = {"done": "#2a7d2a", "failed": "#c77c00", "error": "#b22222", "crashed": "#7b2d8e",
                  "timeout": "#1f5fa8"}

# (heading, value of a row) for the table; None shows as an empty cell.
TABLE = (
    ("file", lambda r: r["input"]),
    ("status", lambda r: r["status"]),
    ("seconds", lambda r: r["seconds"]),
    ("triangles in", lambda r: r["triangles_in"]),
    ("triangles out", lambda r: r["triangles_out"]),
    ("holes in", lambda r: r["boundary_loops_in"]),
    ("holes out", lambda r: r["boundary_loops_out"]),
    ("shells in", lambda r: r["shells_in"]),
    ("shells out", lambda r: r["shells_out"]),
    ("non-manifold cut", lambda r: _sum(r, "non_manifold_edges_cut", "non_manifold_vertices_duplicated")),
    ("reversed", lambda r: r["triangles_reversed"]),
    ("degenerate removed", lambda r: r["degenerate_triangles_removed"]),
    ("intersecting removed", lambda r: r["intersecting_triangles_removed"]),
    ("clean", lambda r: None if r["checks_passed"] is None else ("yes" if r["checks_passed"] else "no")),
    ("error", lambda r: r["error"]),
)

SORT_SCRIPT = """
document.querySelectorAll('#files th').forEach(function (th, col) {
  th.addEventListener('click', function () {
    var body = document.querySelector('#files tbody');
    var rows = Array.prototype.slice.call(body.rows);
    var up = th.getAttribute('data-order') !== 'up';
    document.querySelectorAll('#files th').forEach(function (h) { h.removeAttribute('data-order'); });
    th.setAttribute('data-order', up ? 'up' : 'down');
    function key(row) {
      var c = row.cells[col], v = c.getAttribute('data-v');
      return v === null ? c.textContent : (v === '' ? -Infinity : parseFloat(v));
    }
    rows.sort(function (a, b) {
      var x = key(a), y = key(b), d = (typeof x === 'number' && typeof y === 'number')
        ? x - y : String(x).localeCompare(String(y));
      return up ? d : -d;
    });
    rows.forEach(function (r) { body.appendChild(r); });
  });
});
"""

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; }
td:first-child, td:last-child, th:first-child { text-align: left; }
#files th { cursor: pointer; background: #eee; position: sticky; top: 0; }
#files th[data-order=up]::after { content: ' \\25B2'; }
#files th[data-order=down]::after { content: ' \\25BC'; }
.plots img { max-width: 48%; margin-right: 1%; }
"""


def _sum(row, *keys):
    values = [row[k] for k in keys]
    return None if all(v is None for v in values) else sum(v or 0 for v in values)


def _png(fig):
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=100, bbox_inches="tight")
    return "data:image/png;base64," + base64.b64encode(buf.getvalue()).decode("ascii")


def _plots(rows):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    images = []
    fig, ax = plt.subplots(figsize=(6, 4.5))
    for status, colour in STATUS_COLOURS.items():
        pts = [(r["triangles_in"], r["seconds"]) for r in rows
               if r["status"] == status and (r["triangles_in"] or 0) > 0 and (r["seconds"] or 0) > 0]
        if pts:
            ax.scatter([p[0] for p in pts], [p[1] for p in pts], s=14, c=colour, label="%s (%d)" % (status, len(pts)))
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("triangles in the input")
    ax.set_ylabel("repair time (s)")
    ax.set_title("Repair time against size")
    ax.grid(True, which="both", alpha=0.3)
    if ax.has_data():
        ax.legend(fontsize="small")
    images.append(("Repair time against triangle count (log-log)", _png(fig)))
    plt.close(fig)

    reported = [r for r in rows if r["triangles_in"] is not None]
    kinds = ("boundary loops", "shells beyond one", "handles", "files with defects")
    before = [sum(r["boundary_loops_in"] or 0 for r in reported),
              sum(max((r["shells_in"] or 0) - 1, 0) for r in reported),
              sum(r["handles_in"] or 0 for r in reported),
              sum(1 for r in reported if had_defects(r))]
    after = [sum(r["boundary_loops_out"] or 0 for r in reported),
             sum(max((r["shells_out"] or 0) - 1, 0) for r in reported),
             sum(r["handles_out"] or 0 for r in reported),
             sum(1 for r in reported if r["checks_passed"] is False)]
    fig, ax = plt.subplots(figsize=(6, 4.5))
    x = range(len(kinds))
    b1 = ax.bar([i - 0.2 for i in x], before, width=0.4, label="before", color="#b22222")
    b2 = ax.bar([i + 0.2 for i in x], after, width=0.4, label="after", color="#2a7d2a")
    ax.bar_label(b1, fontsize="small")
    ax.bar_label(b2, fontsize="small")
    ax.set_xticks(list(x), kinds, fontsize="small")
    ax.set_ylabel("count over %d files" % len(reported))
    ax.set_title("Defects before and after")
    ax.legend()
    images.append(("Defect counts before and after", _png(fig)))
    plt.close(fig)
    return images


def _cell(value):
    if value is None:
        return '<td data-v=""></td>'
    if isinstance(value, bool):
        value = "yes" if value else "no"
    if isinstance(value, (int, float)):
        shown = "%.3f" % value if isinstance(value, float) else str(value)
        return '<td data-v="%r">%s</td>' % (value, shown)
    return "<td>%s</td>" % html.escape(str(value))


def render(rows, summary, options):
    """The page as text."""
    e = html.escape
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>trimend-batch report</title>", "<style>%s</style></head><body>" % STYLE,
             "<h1>trimend-batch report</h1>", '<table id="summary"><tbody>']
    for status, n in summary["counts"].items():
        parts.append("<tr><th>%s</th><td>%d</td></tr>" % (e(status), n))
    median = summary["median_seconds"]
    for label, value in (("files", summary["files"]), ("skipped (done before)", summary["skipped"]),
                         ("batch time", "%.1f s" % summary["wall_seconds"]),
                         ("time in the program", "%.1f s" % summary["program_seconds"]),
                         ("median per file", "-" if median is None else "%.3f s" % median),
                         ("triangles in", summary["triangles_in"]),
                         ("options", " ".join(options) or "(none)")):
        parts.append("<tr><th>%s</th><td>%s</td></tr>" % (e(label), e(str(value))))
    parts.append("</tbody></table>")
    parts.append('<h2>Plots</h2><div class="plots">')
    for alt, uri in _plots(rows):
        parts.append('<img alt="%s" src="%s">' % (e(alt), uri))
    parts.append("</div>")
    parts.append("<h2>Files</h2><p>Click a heading to sort.</p>")
    parts.append('<table id="files"><thead><tr>%s</tr></thead><tbody>'
                 % "".join("<th>%s</th>" % e(h) for h, _ in TABLE))
    for r in rows:
        colour = STATUS_COLOURS.get(r["status"], "#222")
        cells = []
        for heading, value in TABLE:
            v = value(r)
            if heading == "status":
                cells.append('<td style="color:%s">%s</td>' % (colour, e(str(v))))
            else:
                cells.append(_cell(v))
        parts.append("<tr>%s</tr>" % "".join(cells))
    parts.append("</tbody></table>")
    parts.append("<script>%s</script></body></html>" % SORT_SCRIPT)
    return "\n".join(parts)


def write_report(out_dir, rows, summary, options):
    path = os.path.join(out_dir, "report.html")
    tmp = path + ".tmp"
    # Bytes of file names that are not UTF-8 show as U+FFFD.
    text = render(rows, summary, options).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
