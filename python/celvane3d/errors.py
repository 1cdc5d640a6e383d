"""Errors raised by the celvane3d package."""


class MeshError(ValueError):
    """An export refused its arguments.

    ``code`` is the library's negative code (0 when the arguments were refused before the
    library was called: a wrong shape or type, a value that does not fit in 32 bits, a
    non-finite coordinate); ``export`` names the export. The message names the export, the
    argument and the failed check.
    """

    def __init__(self, message, code=0, export=""):
        super().__init__(message)
        self.code = code
        self.export = export


class FormatError(MeshError):
    """A mesh file cannot be read or written: an unknown format, a cell type without a
    counterpart, a node order that cannot be mapped."""
