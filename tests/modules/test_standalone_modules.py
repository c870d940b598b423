"""The libraries programs load by file name load on their own.

Each is loaded with ctypes in a fresh Python, with no LD_PRELOAD or
LD_LIBRARY_PATH, from a copy of the build's libraries in a directory of its
own: what it uses must come from the libraries it names, found beside it.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("ORVEX_BIN", "build/bin")

# Runs in the fresh process: loads each module, looks up its procedures, and
# prints where a platform function it calls resolves from each handle.
PROBE = r"""
import ctypes, json, sys
directory, = sys.argv[1:]
libdl = ctypes.CDLL(None)
libdl.dladdr.argtypes = [ctypes.c_void_p, ctypes.c_void_p]

class DlInfo(ctypes.Structure):
    _fields_ = [("fname", ctypes.c_char_p), ("fbase", ctypes.c_void_p),
                ("sname", ctypes.c_char_p), ("saddr", ctypes.c_void_p)]

def where(library, name):
    address = ctypes.cast(getattr(library, name), ctypes.c_void_p).value
    info = DlInfo()
    libdl.dladdr(ctypes.c_void_p(address), ctypes.byref(info))
    return [address, info.fname.decode().rsplit("/", 1)[-1]]

report = {}
for module, names in (("setupuien.LRC", ["OrvexResourceTable", "FEditDlgProc", "FListDlgProc", "FRadioDlgProc"]),
                      ("imm32.dll", ["ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmSetOpenStatus"])):
    try:
        library = ctypes.CDLL(directory + "/" + module)
    except OSError as error:
        report[module] = {"error": str(error)}
        continue
    entry = {name: where(library, name)[1] for name in names}
    # The input-context lookup both modules reach through the platform layer.
    entry["platform"] = where(library, "_Z15InputContextGetj")
    report[module] = entry
print(json.dumps(report))
"""

LIBRARY_SUFFIXES = (".so", ".LRC", ".dll")


class StandaloneModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="orvex-modules-")
        for name in os.listdir(BIN):
            if name.endswith(LIBRARY_SUFFIXES):
                shutil.copy2(os.path.join(BIN, name), cls.directory)
        env = {key: value for key, value in os.environ.items()
               if key not in ("LD_PRELOAD", "LD_LIBRARY_PATH")}
        run = subprocess.run([sys.executable, "-c", PROBE, cls.directory], env=env,
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            raise AssertionError("probe failed: " + run.stderr)
        cls.report = json.loads(run.stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def test_each_module_loads_alone_and_exports_its_procedures(self):
        expected = {
            "setupuien.LRC": ["OrvexResourceTable", "FEditDlgProc", "FListDlgProc", "FRadioDlgProc"],
            "imm32.dll": ["ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmSetOpenStatus"],
        }
        for module, names in expected.items():
            with self.subTest(module=module):
                entry = self.report[module]
                self.assertNotIn("error", entry, entry.get("error"))
                for name in names:
                    self.assertEqual(entry[name], module, name)

    def test_modules_share_one_platform_layer(self):
        setupui = self.report["setupuien.LRC"]
        imm32 = self.report["imm32.dll"]
        self.assertNotIn("error", setupui)
        self.assertNotIn("error", imm32)
        # One copy of the input contexts: both reach the same function, in the
        # platform's shared library, not in a copy of their own.
        self.assertEqual(setupui["platform"][1], "liborvex_platform.so")
        self.assertEqual(setupui["platform"], imm32["platform"])


if __name__ == "__main__":
    unittest.main()
