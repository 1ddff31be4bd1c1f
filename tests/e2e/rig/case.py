"""The base of the end-to-end test cases."""
import hashlib
import shutil
import tempfile
import unittest

from .framework import Framework
from .launcher import Run
from .options import ARGS
from .services import Services
from .tls import make_tls
from .wine import TRUST_ROOT, UNMANAGED_KEY, Prefix, trust_values


class EndToEndCase(unittest.TestCase):
    """Fake services for the class, a folder per test, and on failure what
    the launcher and the drive did. framework: the Framework the services
    serve (made by the class's make_framework)."""
    server = None
    close_connections = False

    @classmethod
    def make_framework(cls, injector):
        return Framework(injector)

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(ARGS.wine_run)
        cls.prefix.remove_all()  # whatever a killed run left behind
        cls.folder = tempfile.mkdtemp(prefix="kestrune-e2e-class-")
        context = None
        try:
            cls.prefix.add(UNMANAGED_KEY, ['"Managed"="N"'], cls.folder)
            if ARGS.tls:
                context, der = make_tls(cls.folder)
                thumbprint = hashlib.sha1(der).hexdigest().upper()
                cls.prefix.add(TRUST_ROOT + "\\" + thumbprint, trust_values(der), cls.folder)
            with open(ARGS.fake_game, "rb") as f:
                cls.framework = cls.make_framework(f.read())
            cls.server = Services(cls.framework, context, cls.close_connections)
        except BaseException:
            cls.prefix.remove_all()
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.server is not None:
                cls.server.shutdown()
        finally:
            cls.prefix.remove_all()
            shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrune-e2e-")
        self.run_ = None
        self.evidence = ""

    def tearDown(self):
        if self.run_ is not None:
            self.run_.close()
            self.evidence = self.run_.describe()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, result=None):
        # A failure shows what the launcher and the drive did, not only the
        # assertion that stopped the test.
        failed = (lambda: len(result.failures) + len(result.errors)) if result is not None else (lambda: 0)
        before = failed()
        outcome = super().run(result)
        if failed() > before and self.evidence:
            print("\n=== %s\n%s" % (self.id(), self.evidence), flush=True)
        return outcome

    def new_run(self, **kw):
        self.run_ = Run(self.tmp, self.server, **kw)
        return self.run_

    def run_with(self, scenario, **kw):
        self.server.reset(scenario)
        run = self.new_run(with_game_exe=kw.pop("with_game_exe", True), dalamud=kw.pop("dalamud", False))
        return run, run.start(**kw)
