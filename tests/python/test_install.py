"""pip install . into a virtual environment gives a package that holds its library: the extension
loads the library installed beside it; pip wheel . gives a wheel that installs into a fresh
environment and loads nothing from the build tree. The build tree of the tests is reused (ZT_PIP_BUILD_DIR),
so the test costs the install, not a second build of the library."""
import os
import pathlib
import shutil
import subprocess
import sys

SOURCE_DIR = pathlib.Path(os.environ.get("ZT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


def test_pip_install_into_a_venv(tmp_path):
    build_dir = os.environ.get("ZT_BUILD_DIR")
    assert build_dir, "run by ctest, which names the build tree"
    # A copy of what pip reads, so that its build files stay out of the source tree.
    checkout = tmp_path / "checkout"
    (checkout / "python").mkdir(parents=True)
    for name in ("setup.py", "pyproject.toml"):
        shutil.copy(SOURCE_DIR / name, checkout / name)
    shutil.copytree(SOURCE_DIR / "python" / "zanth_tessel", checkout / "python" / "zanth_tessel")

    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = dict(os.environ, ZT_PIP_BUILD_DIR=build_dir, ZT_PIP_JOBS="2")
    env.pop("PYTHONPATH", None)
    # pip, CMake and ninja without the sanitizer the tests preload: its leak check would run at
    # those programs' exit (ninja does not free all it holds, and on a busy machine was reported),
    # and the install does not run the library.
    build_env = {k: v for k, v in env.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-deps", "--no-index", "-q",
                    str(checkout)], check=True, env=build_env, cwd=tmp_path, timeout=1200)

    check_installed(venv, env, tmp_path, build_dir)

    wheels = tmp_path / "wheels"
    subprocess.run([str(venv / "bin" / "pip"), "wheel", "--no-build-isolation", "--no-deps", "--no-index", "-q",
                    "-w", str(wheels), str(checkout)], check=True, env=build_env, cwd=tmp_path, timeout=1200)
    fresh = tmp_path / "fresh"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(fresh)], check=True)
    subprocess.run([str(fresh / "bin" / "pip"), "install", "--no-deps", "--no-index", "-q", *map(str, wheels.iterdir())],
                   check=True, env=build_env, cwd=tmp_path, timeout=600)
    check_installed(fresh, env, tmp_path, build_dir)


def check_installed(venv, env, cwd, build_dir):
    """The package imports from `venv`, its library beside the extension and nothing of the build
    tree mapped."""
    probe = ("import zanth_tessel, zanth_tessel.model\n"
             "print(zanth_tessel.__file__)\n"
             "print(next(line.split()[-1] for line in open('/proc/self/maps') if 'libzanth_tessel.so' in line))\n"
             "print(any(sys.argv[1] in line for line in open('/proc/self/maps')))\n"
             "print(zanth_tessel.model.Element.from_dict({'text': 't', 'metadata': {'source': 's', "
             "'source_type': 'txt', 'loaded_datetime': 'd'}}).text)\n")
    result = subprocess.run([str(venv / "bin" / "python"), "-c", "import sys\n" + probe,
                             str(pathlib.Path(build_dir).resolve())],
                            capture_output=True, text=True, env=env, cwd=cwd, timeout=600)
    assert result.returncode == 0, result.stderr
    package_file, library, from_build_tree, text = result.stdout.split()
    installed = pathlib.Path(package_file).parent
    assert installed.is_relative_to(venv)
    assert pathlib.Path(library).parent == installed
    assert from_build_tree == "False"
    assert text == "t"
