"""A batch on a cluster started by hand: dask-scheduler and two dask-worker
processes on 127.0.0.1. The workers have no access to the trimend package."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import DATA, FAKE, batch_env, make_folder, program, run_batch, sidecars


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dask_command(name):
    exe = shutil.which("dask-" + name)
    if exe:
        return [exe]
    return [sys.executable, "-m", "distributed.cli.dask_" + name]


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


@pytest.fixture
def cluster(tmp_path, request):
    """The scheduler's address and the two worker processes."""
    from distributed import Client

    # the workers see neither the package nor the tests' module path
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TRIMEND_BATCH_COMMAND")}
    env.update(TRIMEND_EXE=program(), FAKE_DELAY="0.2", PYTHONDONTWRITEBYTECODE="1")
    port = free_port()
    address = "tcp://127.0.0.1:%d" % port
    log = open(tmp_path / "cluster.log", "w")
    procs = []

    def start(args):
        p = subprocess.Popen(args, env=env, cwd=tmp_path, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        procs.append(p)
        request.addfinalizer(lambda: stop(p))
        return p

    start(dask_command("scheduler") + ["--host", "127.0.0.1", "--port", str(port), "--no-dashboard"])
    for k in range(2):
        start(dask_command("worker") + [address, "--host", "127.0.0.1", "--worker-port", str(free_port()),
                                        "--nanny-port", str(free_port()), "--nworkers", "1", "--nthreads", "1",
                                        "--no-dashboard", "--name", "w%d" % k])
    client = Client(address, timeout=60)
    try:
        client.wait_for_workers(2, timeout=60)
        workers = set(client.scheduler_info()["workers"])
    finally:
        client.close()
    yield address, workers, procs[1:]
    log.close()


def test_batch_through_a_running_scheduler(cluster, tmp_path):
    address, workers, worker_procs = cluster
    files = {"m%d/%s" % (k, s): (DATA / s, "done") for k in range(3)
             for s in ("tetrahedron.off", "cube-shuffled.off", "sphere.stl")}
    files["crash.off"] = ("FAKE crash\n", "crashed")
    folder = make_folder(tmp_path / "in", files)
    out = tmp_path / "out"
    env = batch_env()
    env["TRIMEND_BATCH_COMMAND"] = "%s %s" % (sys.executable, FAKE)
    # one file a task, so that both workers get some
    r = run_batch(folder, "--out", out, "--scheduler", address, "--files-per-task", 1, env=env)
    assert r.returncode == 1, r.stderr
    found = sidecars(out)
    assert len(found) == len(files)
    for name, (_, status) in files.items():
        rec = found[os.path.splitext(name)[0] + "_fixed.off.json"]
        assert rec["status"] == status, rec
    used = {rec["worker"] for rec in found.values()}
    assert used == workers
    # the crash took down neither worker
    assert all(p.poll() is None for p in worker_procs)
    # and the workers, which stay up, keep no program process after the batch
    import psutil

    left = [c.cmdline() for p in worker_procs for c in psutil.Process(p.pid).children(recursive=True)
            if "--batch-jobs" in c.cmdline()]
    assert left == []
    summary = json.loads((out / "summary.json").read_text())
    assert summary["counts"]["done"] == 9 and summary["counts"]["crashed"] == 1
