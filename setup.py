"""Builds the extension trimend._trimend and the program trimend/bin/trimend
with CMake (the project's own build), then lets setuptools package them.

Environment: TRIMEND_CMAKE_ARGS adds configure arguments (space separated),
TRIMEND_BUILD_JOBS sets the parallel build jobs (default: all cores).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        work = Path(self.build_temp).resolve() / "cmake"
        work.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(ROOT), "-B", str(work), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTRIMEND_BUILD_TESTS=OFF", "-DTRIMEND_BUILD_PLUGINS=OFF", "-DTRIMEND_BUILD_PYTHON=ON",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += os.environ.get("TRIMEND_CMAKE_ARGS", "").split()
        subprocess.check_call(configure)
        jobs = os.environ.get("TRIMEND_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", str(work), "--target", "_trimend", "trimend", "-j", jobs])

        built = next((work / "python" / "trimend").glob("_trimend*" + _suffix()))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)
        # the program the batch tool runs, inside the package
        program = target.parent / "bin" / "trimend"
        program.parent.mkdir(exist_ok=True)
        shutil.copy2(work / "src" / "trimend", program)


def _suffix():
    import sysconfig

    return sysconfig.get_config_var("EXT_SUFFIX") or ".so"


setup(
    ext_modules=[Extension("trimend._trimend", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # the CMake build folder of the checkout is usually ./build
    options={"build": {"build_base": "build-python"}},
)
