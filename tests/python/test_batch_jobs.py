"""One program process repairing many files: the program's jobs mode gives
what separate runs give, and a file that crashes, hangs or fails fatally in
the middle of a group ends only its own process; the group's other files go
on in a new one."""

import json
import os
import resource
import subprocess
from pathlib import Path

import pytest

from conftest import DATA, FAILING_MESH, batch_env, make_folder, program, run_batch, sidecars

# Timing fields, and where the output of a run went (a scratch folder of its own).
VARYING = {"seconds", "started", "ended", "task_seconds", "worker", "program"}


def stable(value):
    if isinstance(value, dict):
        return {k: stable(v) for k, v in value.items() if k not in VARYING and k != "file"}
    if isinstance(value, list):
        return [stable(v) for v in value]
    return value


def job(folder, args):
    return b"".join(os.fsencode(str(a)) + b"\0" for a in [folder, *args]) + b"\0"


def run_args(source, folder):
    return [source, "-q", "--threads", "1", "-o", folder / "out.off", "--json", "-"]


def replies(stdout):
    """The hello line and the (exit status, report) of each job."""
    hello, _, rest = stdout.partition(b"\n")
    found = []
    while rest:
        head, _, rest = rest.partition(b"\n")
        code, size = map(int, head.split())
        found.append((code, json.loads(rest[:size]) if size else None))
        rest = rest[size:]
    return hello, found


def serve(jobs, **kw):
    return subprocess.run([program(), "--batch-jobs"], input=b"".join(jobs), capture_output=True, timeout=60, **kw)


# input -> exit status of its own run; the unreadable file ends the jobs process
JOBS = [(DATA / "cow.off", 0), (DATA / "tetrahedron.off", 0), ("fails.off", 3), (DATA / "cube-shuffled.off", 0),
        ("unreadable.off", 255)]


def test_jobs_in_one_process_give_what_separate_runs_give(tmp_path):
    (tmp_path / "fails.off").write_text(FAILING_MESH)
    (tmp_path / "unreadable.off").write_text("this is no mesh\n")
    sources = [s if isinstance(s, Path) else tmp_path / s for s, _ in JOBS]
    for i in range(len(sources)):
        (tmp_path / ("job%d" % i)).mkdir()
    served = serve(job(tmp_path / ("job%d" % i), run_args(s, tmp_path / ("job%d" % i))) for i, s in enumerate(sources))
    hello, got = replies(served.stdout)
    # a reply for each job, also the one whose fatal error ends the process
    assert hello == b"trimend-jobs 2"
    assert [code for code, _ in got] == [c for _, c in JOBS]
    assert served.returncode == 255
    errs = b""
    for i, (source, (_, code)) in enumerate(zip(sources, JOBS)):
        alone = tmp_path / ("alone%d" % i)
        alone.mkdir()
        args = run_args(source, alone)[:-1] + [alone / "report.json"]
        r = subprocess.run([program(), *map(str, args)], cwd=alone, capture_output=True, timeout=60)
        assert r.returncode == code
        here = tmp_path / ("job%d" % i)
        errs += r.stderr.replace(os.fsencode(alone), os.fsencode(here))
        assert stable(got[i][1]) == stable(json.loads((alone / "report.json").read_text())), source
        assert (here / "out.off").exists() == (alone / "out.off").exists()
        if (alone / "out.off").exists():
            assert (here / "out.off").read_bytes() == (alone / "out.off").read_bytes(), source
        # the failure log goes where a run of its own puts it
        assert (here / "trimend_fail_log.txt").exists() == (code == 3)
        assert not (here / "report.json").exists()
    assert served.stderr == errs


def test_the_report_of_a_job_that_cannot_write_comes_back(tmp_path):
    # the output can't be written: the fatal error's report still reaches the tool
    args = [DATA / "tetrahedron.off", "-q", "-o", tmp_path / "missing" / "out.off", "--json", "-"]
    hello, got = replies(serve([job(tmp_path, args)]).stdout)
    assert [code for code, _ in got] == [255]
    assert "missing/out.off" in got[0][1]["error"]


def test_a_long_run_of_jobs_keeps_no_descriptor_open(tmp_path):
    # each report to "-" keeps a copy of standard output: 60 jobs under a limit of 24 descriptors
    limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))  # noqa: E731
    served = serve([job(tmp_path, run_args(DATA / "tetrahedron.off", tmp_path))] * 60, preexec_fn=limit)
    assert served.returncode == 0, served.stderr[-500:]
    assert [code for code, _ in replies(served.stdout)[1]] == [0] * 60


def test_a_job_cut_short_is_not_run(tmp_path):
    whole = job(tmp_path, run_args(DATA / "tetrahedron.off", tmp_path))
    served = serve([whole[:-1]])
    assert served.returncode == 0 and served.stdout == b"trimend-jobs 2\n"
    assert not (tmp_path / "out.off").exists()


# One group, files largest first: the crash and the hang sit between good files.
GROUP = {
    "a-cow.off": (DATA / "cow.off", "done"),
    "b-crash.off": ("FAKE crash\n" + "#" * 20000 + "\n", "crashed"),
    "c-torus.off": (DATA / "double-torus-example.off", "done"),
    "d-hang.off": ("FAKE hang\n" + "#" * 5000 + "\n", "timeout"),
    "e-cube.off": (DATA / "cube-shuffled.off", "done"),
    "f-unreadable.off": ("this is no mesh\n" + "#" * 300 + "\n", "error"),
    "g-tetrahedron.off": (DATA / "tetrahedron.off", "done"),
}


@pytest.mark.parametrize("mode", ["jobs", "process-per-file"])
def test_crash_and_hang_in_a_group_cost_only_their_files(tmp_path, mode):
    folder = make_folder(tmp_path / "in", GROUP)
    sizes = [os.path.getsize(folder / n) for n in sorted(GROUP)]
    assert sizes == sorted(sizes, reverse=True)
    log = tmp_path / "jobs.log"
    out = tmp_path / "out"
    extra = ["--process-per-file"] if mode == "process-per-file" else []
    r = run_batch(folder, "--out", out, "--workers", 1, "--timeout", 2, "--files-per-task", len(GROUP), *extra,
                  env=batch_env(FAKE_JOBS_LOG=log))
    assert r.returncode == 1, r.stderr
    found = sidecars(out)
    for name, (_, status) in GROUP.items():
        rec = found[name[:-4] + "_fixed.off.json"]
        assert rec["status"] == status, (name, rec)
        assert (out / (name[:-4] + "_fixed.off")).exists() == (status == "done"), name
    assert found["b-crash_fixed.off.json"]["signal"] == 11
    # what a crashing program said before it died is kept
    assert "fake: about to crash" in found["b-crash_fixed.off.json"]["stderr"]
    # the files after the crash still have their reports
    assert found["g-tetrahedron_fixed.off.json"]["report"]["final"]["checks_passed"] is True
    assert "not a mesh file in a known format" in found["f-unreadable_fixed.off.json"]["error"]
    assert found["f-unreadable_fixed.off.json"]["exit_status"] == 255
    started = log.read_text().split() if log.exists() else []
    # one process until the crash, one until the hang, one until the fatal
    # error, one for the last file
    assert len(started) == (4 if mode == "jobs" else 0)


def test_sidecars_and_outputs_do_not_depend_on_the_mode(tmp_path):
    files = {n: v for n, v in GROUP.items() if "FAKE" not in str(v[0])}
    files["fails.off"] = (FAILING_MESH + "#" * 2000 + "\n", "failed")
    folder = make_folder(tmp_path / "in", files)
    outs = {}
    for mode in ("jobs", "process-per-file"):
        out = outs[mode] = tmp_path / mode
        extra = ["--process-per-file"] if mode == "process-per-file" else []
        r = run_batch(folder, "--out", out, "--workers", 2, "--files-per-task", 3, "--program", program(), *extra,
                      env=batch_env(fake=False))
        assert r.returncode == 1, r.stderr
    jobs, alone = sidecars(outs["jobs"]), sidecars(outs["process-per-file"])
    assert sorted(jobs) == sorted(alone) and len(jobs) == len(files)
    for name in jobs:
        assert stable(jobs[name]) == stable(alone[name]), name
        if jobs[name]["output"]:
            assert (outs["jobs"] / jobs[name]["output"]).read_bytes() == \
                (outs["process-per-file"] / alone[name]["output"]).read_bytes(), name
    assert {r["status"] for r in jobs.values()} == {"done", "failed", "error"}


def test_a_program_without_jobs_mode_runs_each_file_alone(tmp_path):
    folder = make_folder(tmp_path / "in", {n: GROUP[n] for n in ("a-cow.off", "e-cube.off", "g-tetrahedron.off")})
    log = tmp_path / "jobs.log"
    out = tmp_path / "out"
    r = run_batch(folder, "--out", out, "--workers", 1, "--files-per-task", 3,
                  env=batch_env(FAKE_JOBS_LOG=log, FAKE_NO_JOBS=1))
    assert r.returncode == 0, r.stderr
    assert {rec["status"] for rec in sidecars(out).values()} == {"done"}
    assert not log.exists()


def test_every_worker_starts_its_program_first_and_ends_it_last(tmp_path):
    folder = make_folder(tmp_path / "in", {n: GROUP[n] for n in ("e-cube.off", "g-tetrahedron.off")})
    log = tmp_path / "jobs.log"
    r = run_batch(folder, "--out", tmp_path / "out", "--workers", 3, env=batch_env(FAKE_JOBS_LOG=log))
    assert r.returncode == 0, r.stderr
    started = [int(p) for p in log.read_text().split()]
    assert len(started) == 3  # one a worker, also on the worker that got no file
    for pid in started:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
