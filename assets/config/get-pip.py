"""Installs pip into the interpreter that runs this script, from the copy the interpreter ships.

Usage: python get-pip.py [-i INDEX]

The index is accepted for the callers' sake; the bundled copy needs no network. Exit status 0
when pip is usable afterwards.
"""
import subprocess
import sys


def main(argv):
    if "-h" in argv or "--help" in argv:
        print(__doc__)
        return 0
    try:
        import ensurepip  # noqa: F401
    except ImportError:
        print("this interpreter ships no ensurepip module; install pip with the system's package manager",
              file=sys.stderr)
        return 1
    status = subprocess.call([sys.executable, "-m", "ensurepip", "--upgrade", "--default-pip"])
    if status != 0:
        return status
    return subprocess.call([sys.executable, "-m", "pip", "-V"])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
