"""Builds the extension vorn._vorn with the project's own CMake: libvorn and
libvorn_exact are linked in statically, so the installed package needs only
the system's SuiteSparse and GMP libraries at run time."""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("VORN_BUILD_JOBS", str(os.cpu_count() or 2))
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DBUILD_SHARED_LIBS=OFF", "-DVORN_BUILD_PYTHON=ON", "-DVORN_BUILD_EXACT=ON",
             "-DVORN_BUILD_TESTS=OFF", "-DVORN_BUILD_TOOLS=OFF", "-DVORN_BUILD_EXAMPLES=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_vorn", "-j", jobs], check=True)
        built = next((build / "python" / "vorn").glob("_vorn*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("vorn._vorn", sources=[])], cmdclass={"build_ext": CMakeBuild})
