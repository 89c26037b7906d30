"""Builds the package with CMake: the C++ library (release, ccache when present) and the
extension, installed beside each other into the package folder (docs/python.md, "pip").

ZT_PIP_BUILD_DIR names a build tree that is configured and built already (a preset's): it is
brought up to date and installed from, not configured again. Without it the library is configured
and built in build/pip. ZT_PIP_JOBS bounds the build's parallel jobs (default: the CPUs this
process may run on). The build's output goes to BUILD/pip-build.log; its progress ("n of N steps")
to the terminal, which pip's own output capture does not reach, or to standard error without one
(pip -v shows it)."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = pathlib.Path(__file__).resolve().parent


def progress_stream():
    """The terminal when there is one (pip captures standard error), else standard error."""
    try:
        return open("/dev/tty", "w")
    except OSError:
        return sys.stderr


def build_with_progress(command, log_path):
    """Runs the build with its output in the log and a line at every tenth of Ninja's steps."""
    shown = -1
    out = progress_stream()
    with open(log_path, "a") as log, subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                                      text=True) as build:
        for line in build.stdout:
            log.write(line)
            steps = re.match(r"\[(\d+)/(\d+)\] ", line)
            if steps and int(steps[2]) > 0 and int(steps[1]) * 10 // int(steps[2]) > shown:
                shown = int(steps[1]) * 10 // int(steps[2])
                print(f"zanth_tessel: building: {steps[1]} of {steps[2]} steps ({int(steps[1]) * 100 // int(steps[2])}%)",
                      file=out, flush=True)
    if build.returncode != 0:
        with open(log_path) as log:
            print("".join(log.readlines()[-30:]), file=sys.stderr)
        raise subprocess.CalledProcessError(build.returncode, command)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("ZT_PIP_BUILD_DIR")
        jobs = os.environ.get("ZT_PIP_JOBS", str(len(os.sched_getaffinity(0))))
        if build_dir:
            build_dir = pathlib.Path(build_dir).resolve()
        else:
            build_dir = SOURCE_DIR / "build" / "pip"
            configure = ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-G", "Ninja",
                         "-DCMAKE_BUILD_TYPE=Release", "-DZT_UNITY_BUILD=ON", "-DZT_BUILD_TESTS=OFF",
                         "-DZT_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"]
            if shutil.which("ccache"):
                configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
            subprocess.run(configure, check=True)
        build_with_progress(["cmake", "--build", str(build_dir), "--target", "_native", "-j", jobs],
                            build_dir / "pip-build.log")
        # The extension, the library and the modules and program the library opens from its own
        # folder, into the package folder (the extension's run path is its own folder there).
        package_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).parent.parent
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python", "--prefix", str(package_dir)],
                       check=True)


setup(
    packages=["zanth_tessel"],
    package_dir={"": "python"},
    ext_modules=[Extension("zanth_tessel._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
