"""report.html renders in a browser without a network: headless Chromium takes
a screenshot and its DOM has one table row per input."""

import base64
import re
import shutil
import subprocess
from html.parser import HTMLParser

import pytest

from conftest import DATA, FAILING_MESH, make_folder, run_batch

FILES = {
    "bunny.off": (DATA / "bunny.off", "done"),
    "shark.off": (DATA / "mech-holes-shark.off", "done"),
    "a/tetrahedron.off": (DATA / "tetrahedron.off", "done"),
    "a/b/sphere.stl": (DATA / "sphere.stl", "done"),
    "fails.off": (FAILING_MESH, "failed"),
    "not <a> mesh.off": ("no mesh & no <tags>\n", "error"),
    "crash.off": ("FAKE crash\n", "crashed"),
    # a name that is not UTF-8 (Latin-1 e-acute)
    "caf\udce9.off": (DATA / "tetrahedron.off", "done"),
}


def shown(path):
    """A path as the page shows it: bytes that are not UTF-8 replaced."""
    return str(path).encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        exe = shutil.which(name)
        if exe:
            return exe
    pytest.skip("no Chromium: the page can't be rendered here (Debian package chromium)")


class FilesTable(HTMLParser):
    """The rows of <table id="files">: a list of the cells' texts."""

    def __init__(self):
        super().__init__()
        self.rows, self.inside, self.in_body, self.cell = [], False, False, None

    def handle_starttag(self, tag, attrs):
        if tag == "table" and dict(attrs).get("id") == "files":
            self.inside = True
        elif self.inside and tag == "tbody":
            self.in_body = True
        elif self.in_body and tag == "tr":
            self.rows.append([])
        elif self.in_body and tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None
        elif tag == "table" and self.inside:
            self.inside = self.in_body = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    root = tmp_path_factory.mktemp("report")
    folder = make_folder(root / "in", FILES)
    out = root / "out"
    r = run_batch(folder, "--out", out, "--workers", 2)
    assert r.returncode == 1, r.stderr
    return folder, out / "report.html"


def test_page_is_self_contained(report):
    _, page = report
    text = page.read_text()
    assert not re.search(r"""(src|href)\s*=\s*["']?(https?:|//)|url\(\s*["']?(https?:|//)|<link\b""", text)
    images = re.findall(r'src="data:image/png;base64,([^"]+)"', text)
    assert len(images) == 2
    assert all(base64.b64decode(i).startswith(b"\x89PNG\r\n\x1a\n") for i in images)


def test_page_renders_with_a_row_per_input(report, tmp_path):
    folder, page = report
    exe = browser()
    common = [exe, "--no-sandbox", "--headless", "--disable-gpu", "--user-data-dir=%s" % (tmp_path / "profile")]
    shot = tmp_path / "report.png"
    subprocess.run(common + ["--window-size=1280,1600", "--screenshot=%s" % shot, page.as_uri()],
                   capture_output=True, timeout=120, check=True)
    assert shot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n") and shot.stat().st_size > 20000
    dom = subprocess.run(common + ["--dump-dom", page.as_uri()], capture_output=True, text=True, timeout=120,
                         check=True).stdout
    table = FilesTable()
    table.feed(dom)
    assert sorted(row[0] for row in table.rows) == sorted(shown(folder / n) for n in FILES)
    status = {row[0]: row[1] for row in table.rows}
    assert status == {shown(folder / n): s for n, (_, s) in FILES.items()}
    # the file name and the error text are shown as text, not markup
    bad = next(row for row in table.rows if row[0].endswith("not <a> mesh.off"))
    assert "not a mesh file in a known format" in bad[-1]
