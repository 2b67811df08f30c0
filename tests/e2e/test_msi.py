"""The Windows Installer package, installed, upgraded and removed by Wine's
msiexec without a user interface (/qn), as Group Policy, SCCM or Intune
would."""
import os
import re
import subprocess

from conftest import (BUILD, DEFAULT_FOLDER, EVENT_SOURCE_KEY, EXE, MAKER_KEY, PRODUCT_KEY, ROOT,
                      RUN_KEY, SERVICE_KEY, UNINSTALL_KEY, scaled, service_state, unix_path,
                      wait_listening, wait_not_listening)

VERSION = re.search(r'#define PROGRAM_VERSION "([0-9.]+)"',
                    open(os.path.join(ROOT, "outputs", "records.h")).read()).group(1)
MSI = os.path.join(BUILD, "Lurewatch-%s.msi" % VERSION)
UNINSTALL_LIST = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
TARGET = DEFAULT_FOLDER + r"\qmrlw.exe"
QUOTED = '"%s"' % TARGET
NETSH = r'fixme:netsh:wmain stub: L"C:\\windows\\system32\\netsh.exe" '
RULE_ADDED = (NETSH + r'L"advfirewall" L"firewall" L"add" L"rule" L"name=Lurewatch decoys" '
              r'L"dir=in" L"action=allow" '
              r'L"program=C:\\Program Files\\QMR\\Lurewatch\\qmrlw.exe" L"enable=yes" '
              r'L"profile=any"')
RULE_DELETED = NETSH + r'L"advfirewall" L"firewall" L"delete" L"rule" L"name=Lurewatch decoys"'


def msiexec(lw, *args):
    """Runs Wine's msiexec; returns its exit code and the netsh runs it made
    (Wine's netsh only shows its arguments)."""
    r = subprocess.run(["wine", "msiexec"] + list(args) + ["/qn"],
                       env=dict(lw.env, WINEDEBUG="-all,fixme+netsh"), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=scaled(180))
    runs = [line for line in r.stderr.decode("latin-1").splitlines() if "fixme:netsh" in line]
    return r.returncode, [re.sub(r"^[0-9a-f]+:", "", line) for line in runs]


def package_entries(lw):
    """{DisplayName: DisplayVersion} of the package entries (named by product code)."""
    out = {}
    for sub in lw.reg_subkeys(UNINSTALL_LIST) or []:
        if sub.startswith("{"):
            values = lw.reg_query(UNINSTALL_LIST + "\\" + sub)
            out[values["DisplayName"][1]] = values["DisplayVersion"][1]
    return out


def later_package(lw, version):
    """The same package with a later version, as the next release would be."""
    path = os.path.join(lw.tmp, "Lurewatch-%s.msi" % version)
    subprocess.run(["wixl", "-D", "Version=" + version, "-D", "Exe=qmrlw.exe", "-o", path,
                    os.path.join(ROOT, "resources", "lurewatch.wxs")], cwd=BUILD, check=True,
                   capture_output=True, timeout=scaled(120))
    return path


def test_desktop_install_upgrade_keeping_settings_and_removal(lw):
    code, netsh = msiexec(lw, "/i", lw.winpath(MSI), "FAKE=on", "SERVICES=Back Orifice,FTP")
    assert code == 0
    assert netsh == [RULE_DELETED, RULE_ADDED]
    with open(unix_path(lw, TARGET), "rb") as installed, open(EXE, "rb") as built:
        assert installed.read() == built.read()
    product = lw.reg_query(PRODUCT_KEY)
    assert (product["quiet"], product["Back Orifice"], product["FTP"], product["Telnet"]) == (
        ("REG_DWORD", 0), ("REG_DWORD", 1), ("REG_DWORD", 1), ("REG_DWORD", 0))
    assert lw.reg_query(RUN_KEY)["QMRLW"] == ("REG_SZ", QUOTED)
    assert lw.reg_query(EVENT_SOURCE_KEY)["EventMessageFile"] == ("REG_EXPAND_SZ", TARGET)
    # The list of removable software shows the package, not the program's
    # own entry, which is there for the program's start.
    assert package_entries(lw) == {"Lurewatch": VERSION}
    assert lw.reg_query(UNINSTALL_KEY)["SystemComponent"] == ("REG_DWORD", 1)

    # The installed program takes itself as installed: it monitors.
    lw.start(exe=unix_path(lw, TARGET))
    assert not [b for b in lw.boxes() if b[0] == "Install"]
    assert lw.ctl_ok("close")
    assert lw.proc.wait(scaled(30)) == 0

    lw.seed({PRODUCT_KEY: {"Telnet": 1, "SyslogServer": "logs.example.org"}})
    code, netsh = msiexec(lw, "/i", lw.winpath(later_package(lw, "1.0.99")))
    assert code == 0
    assert netsh == [RULE_DELETED, RULE_ADDED]
    assert package_entries(lw) == {"Lurewatch": "1.0.99"}
    after = lw.reg_query(PRODUCT_KEY)
    assert after == dict(product, Telnet=("REG_DWORD", 1),
                         SyslogServer=("REG_SZ", "logs.example.org"))
    assert lw.reg_query(RUN_KEY)["QMRLW"] == ("REG_SZ", QUOTED)
    assert os.path.isfile(unix_path(lw, TARGET))

    code, netsh = msiexec(lw, "/x", lw.winpath(os.path.join(lw.tmp, "Lurewatch-1.0.99.msi")))
    assert code == 0
    assert netsh == [RULE_DELETED]
    assert package_entries(lw) == {}
    for key in (PRODUCT_KEY, UNINSTALL_KEY, MAKER_KEY, EVENT_SOURCE_KEY):
        assert lw.reg_query(key) is None, key
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    assert not os.path.exists(unix_path(lw, r"C:\Program Files\QMR"))


def test_settings_the_program_refuses_roll_the_installation_back(lw):
    code, netsh = msiexec(lw, "/i", lw.winpath(MSI), "SERVICES=FTP,Gopher", "FIREWALL=0")
    # Windows says 1603; Wine's msiexec 1627, of which the exit code keeps 91.
    assert code == 1627 & 0xFF
    assert netsh == []
    assert package_entries(lw) == {}
    assert lw.reg_query(PRODUCT_KEY) is None
    assert not os.path.exists(unix_path(lw, TARGET))


def test_service_mode_stays_through_an_upgrade_and_goes_with_the_package(lw):
    code, _ = msiexec(lw, "/i", lw.winpath(MSI), "MODE=service", "SERVICES=FTP", "FIREWALL=0")
    assert code == 0
    assert lw.reg_query(SERVICE_KEY)["ImagePath"][1] == QUOTED + " -service"
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    assert service_state(lw) == "RUNNING"
    wait_listening(21)

    # The upgrade names no mode: the machine keeps the service, running.
    code, _ = msiexec(lw, "/i", lw.winpath(later_package(lw, "1.0.99")), "FIREWALL=0")
    assert code == 0
    assert package_entries(lw) == {"Lurewatch": "1.0.99"}
    assert service_state(lw) == "RUNNING"
    assert "QMRLW" not in lw.reg_query(RUN_KEY)
    wait_listening(21)

    code, _ = msiexec(lw, "/x", lw.winpath(os.path.join(lw.tmp, "Lurewatch-1.0.99.msi")))
    assert code == 0
    assert lw.reg_query(SERVICE_KEY) is None
    wait_not_listening(21)
    assert package_entries(lw) == {} and lw.reg_query(PRODUCT_KEY) is None
