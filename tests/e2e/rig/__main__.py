"""python3 -m rig --wine-run W --clean-prefix (from tests/e2e) takes out of
the prefix whatever an earlier run put there and did not remove (it was
killed on its time limit)."""
import argparse

from .wine import Prefix

p = argparse.ArgumentParser()
p.add_argument("--wine-run", required=True)
p.add_argument("--clean-prefix", action="store_true", required=True)
Prefix(p.parse_args().wine_run).remove_all()
