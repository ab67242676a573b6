"""How trimend-batch reads its command line, finds its inputs and names their results."""

import argparse
import os

import pytest

from trimend import batch
from trimend._batch_inputs import (UsageError, find_collisions, find_inputs, output_extension, output_name,
                                   split_arguments)

SPLITS = [
    # argv, batch's own arguments, program options
    (["in", "--out", "o", "-u", "3", "--shells", "2"], ["in", "--out", "o"], ["-u", "3", "--shells", "2"]),
    (["--dilate", "-0.5", "in", "--out", "o"], ["in", "--out", "o"], ["--dilate", "-0.5"]),
    (["in", "-a", "1.5", "--out", "o"], ["in", "--out", "o"], ["-a", "1.5"]),
    (["in", "-a", "-j", "--out", "o"], ["in", "--out", "o"], ["-a", "-j"]),
    (["in", "--fineTuneIn", "0.1", "4", "--ply", "--ascii"], ["in"], ["--fineTuneIn", "0.1", "4", "--ply", "--ascii"]),
    (["in", "-q", "--progress", "--timeout", "5"], ["in", "--timeout", "5"], []),
    (["in", "--out", "o", "--", "--future-option", "x", "-o"], ["in", "--out", "o"], ["--future-option", "x", "-o"]),
]


@pytest.mark.parametrize("argv,mine,program", SPLITS)
def test_program_options_are_split_off_in_order(argv, mine, program):
    assert split_arguments(argv) == (mine, program)


@pytest.mark.parametrize("argv,message", [
    (["in", "-o", "x.off"], "-o can't be used"),
    (["in", "--json", "r.json"], "--json can't be used"),
    (["in", "--intersect"], "--intersect can't be used"),
    (["in", "--fineTuneOut", "0.1"], "--fineTuneOut needs 2 values"),
    (["in", "--shells"], "--shells needs 1 value"),
])
def test_options_the_batch_sets_itself_are_refused(argv, message):
    with pytest.raises(UsageError, match=message):
        split_arguments(argv)


@pytest.mark.parametrize("options,ext", [
    ([], ".off"), (["--ply", "--ascii"], ".ply"), (["--obj"], ".obj"), (["--stl"], ".stl"),
    # the program's order among several format flags
    (["--ply", "-s"], ".stl"), (["-s", "-w"], ".wrl"), (["--obj", "--msh"], ".msh"), (["--fsmesh", "--ply"], ".fsmesh"),
])
def test_output_extension_follows_the_program(options, ext):
    assert output_extension(options) == ext


@pytest.mark.parametrize("name,out", [
    ("a/b.ply", "a/b_fixed.off"),
    ("x.tar.off", "x.tar_fixed.off"),
    (".hidden", ".hidden_fixed.off"),
    ("v1.2/part", "v1.2/part_fixed.off"),
])
def test_output_names(name, out):
    assert output_name(name, ".off") == out


def touch(path, text="OFF\n0 0 0\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def test_folder_search_keeps_meshes_and_leaves_out_the_output_folder(tmp_path):
    data = tmp_path / "data"
    for name in ("a.off", "sub/b.PLY", "sub/deeper/c.stl", "notes.md", "sub/d.obj.bak"):
        touch(data / name)
    # results of an earlier batch written inside the searched folder
    touch(data / "fixed" / "a_fixed.off")
    touch(data / "fixed" / ".trimend-batch" / "x" / "out.off")
    found = find_inputs([str(data)], str(data / "fixed"))
    assert [i.name for i in found] == ["a.off", os.path.join("sub", "b.PLY"), os.path.join("sub", "deeper", "c.stl")]
    assert all(os.path.isabs(i.path) for i in found)


def test_list_files_and_files_named_directly(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    touch(tmp_path / "set" / "one.off")
    touch(tmp_path / "set" / "sub" / "two.off")
    outside = touch(tmp_path / "elsewhere" / "three.off")
    (tmp_path / "set" / "files.txt").write_text(
        "# a comment, then a blank line\n\none.off\nsub/two.off\n%s\n../elsewhere/three.off\n" % outside)
    found = find_inputs(["set/files.txt", "set/one.off", "elsewhere/three.off"], str(tmp_path / "out"))
    # a file reached twice is kept once, under the first name it was given
    assert [i.name for i in found] == ["one.off", os.path.join("sub", "two.off"), str(outside).lstrip(os.sep)]
    assert [i.path for i in found] == [str(tmp_path / "set" / "one.off"), str(tmp_path / "set" / "sub" / "two.off"),
                                       str(outside)]


def test_missing_input_is_refused(tmp_path):
    with pytest.raises(UsageError, match="no such file or folder"):
        find_inputs([str(tmp_path / "nothing")], str(tmp_path / "out"))


def test_inputs_writing_to_one_name_are_found(tmp_path):
    for name in ("part.off", "part.ply", "other.off", "sub/part.off"):
        touch(tmp_path / name)
    found = find_inputs([str(tmp_path)], str(tmp_path / "out"))
    assert find_collisions(found, ".off") == {
        "part_fixed.off": [str(tmp_path / "part.off"), str(tmp_path / "part.ply")]}


def args(**kw):
    values = {"program": None, "scheduler": None}
    values.update(kw)
    return argparse.Namespace(**values)


def test_program_lookup_order(tmp_path, monkeypatch):
    exe = tmp_path / "trimend"
    exe.write_text("#!/bin/sh\n")
    exe.chmod(0o755)
    monkeypatch.setenv("TRIMEND_BATCH_COMMAND", "/usr/bin/python3 fake.py")
    assert batch._program(args(program="/nowhere"))[0] == ["/usr/bin/python3", "fake.py"]
    monkeypatch.delenv("TRIMEND_BATCH_COMMAND")
    assert batch._program(args(program=str(exe)))[0] == [str(exe)]
    with pytest.raises(UsageError, match="not an executable file"):
        batch._program(args(program=str(tmp_path / "missing")))
    # then the package's own program, then PATH: each worker looks for it itself
    monkeypatch.setenv("PATH", str(tmp_path))
    command, candidates = batch._program(args())
    assert command is None and candidates[0].endswith(os.path.join("trimend", "bin", "trimend"))
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    if not os.access(candidates[0], os.X_OK):
        with pytest.raises(UsageError, match="no trimend program found"):
            batch._program(args())


def groups(sizes, workers):
    tasks = [{"input": "f%d" % i, "bytes": s} for i, s in enumerate(sorted(sizes, reverse=True))]
    chunks = list(batch._chunks(tasks, 0, workers))
    assert [t for c in chunks for t in c] == tasks  # each file once, in the batch's order
    return [[t["bytes"] for t in c] for c in chunks]


def test_groups_shrink_toward_the_end_of_the_queue():
    # a data set like the bench's: a few large meshes, many middling and small ones
    sizes = [3 << 20] * 20 + [600 << 10] * 60 + [150 << 10] * 100 + [3 << 10] * 300
    costs = [sum(s + batch.FILE_BYTES for s in c) for c in groups(sizes, 15)]
    share = sum(costs) / 15
    # no task holds more than a worker's share, and the last tasks are short
    assert max(costs) <= share
    assert max(costs[-15:]) <= share / 4
    assert len(costs) < len(sizes) / 4  # the scheduler's cost per task stays small


@pytest.mark.parametrize("sizes", [[5 << 10] * 40, [2 << 10] * 1000])
def test_a_small_batch_still_spreads_over_the_workers(sizes):
    assert len(groups(sizes, 15)) >= 15


def test_a_file_larger_than_a_group_goes_alone():
    assert groups([40 << 20, 9 << 20, 1 << 10, 1 << 10], 4)[:2] == [[40 << 20], [9 << 20]]
