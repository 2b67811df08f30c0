"""The layering rule holds for the tree, and the check catches a breach."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(HERE, "check_layers.py")
FOLDERS = ["protocols", "base", "resources", "outputs", "backorifice", "decoys", "desktop", "app"]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def copy_tree(tmp_path):
    for folder in FOLDERS:
        shutil.copytree(os.path.join(ROOT, folder), tmp_path / folder)
    shutil.copy(os.path.join(ROOT, "main.cpp"), tmp_path / "main.cpp")
    return tmp_path


def test_the_tree_keeps_its_layers():
    result = run_check(ROOT)
    assert result.returncode == 0, result.stdout


def test_a_planted_upward_include_is_caught(tmp_path):
    root = copy_tree(tmp_path)
    cases = [
        ("decoys/telnet.cpp", '#include "desktop/warnings.h"\n', "from a layer above"),
        ("base/events.cpp", '#include "backorifice/bocodec.h"\n', "from a layer above"),
        ("desktop/tray.cpp", '#include "app/monitor.h"\n', "from a layer above"),
        ("base/modal.cpp", '#include "core/eventlog.h"\n', "belongs to no layer"),
        ("base/events.cpp", '#include "outputs/journal.h"\n', "from a layer above"),
        ("outputs/journal.cpp", '#include "decoys/readline.h"\n', "from a folder beside"),
        ("decoys/http.cpp", '#include "backorifice/bocodec.h"\n', "from a folder beside"),
        ("protocols/winmail.cpp", '#include "base/events.h"\n', "from a layer above"),
    ]
    for path, line, complaint in cases:
        target = root / path
        original = target.read_text(encoding="latin-1")
        target.write_text(line + original, encoding="latin-1")
        result = run_check(str(root))
        target.write_text(original, encoding="latin-1")
        assert result.returncode == 1, path
        assert path in result.stdout and complaint in result.stdout, result.stdout
    assert run_check(str(root)).returncode == 0
