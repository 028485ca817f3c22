"""Builds the package with the project's CMake build: the extension module
links the program's own library, compiled as the program is.

    python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-build-isolation --no-deps ./python
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def version():
    # The one place the version is kept: the CMake project.
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*peltrix\s+VERSION\s+([0-9.]+)", text).group(1)


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        build = ROOT / "build" / f"python-{sys.implementation.cache_tag}"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DPELTRIX_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "python_package", "-j",
                        str(os.cpu_count() or 2)], check=True)
        target = Path(self.build_lib) / "peltrix"
        target.mkdir(parents=True, exist_ok=True)
        for module in (build / "python" / "peltrix").glob("_core*.so"):
            shutil.copy2(module, target / module.name)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(version=version(), cmdclass={"build_py": BuildWithCMake}, distclass=BinaryDistribution)
