"""The error every part of the package raises for what its user has to fix
(a path, a profile, an option that cannot be): its text is the whole
message, one line, which the command line prints after the tool's name."""


class ToolError(Exception):
    """Something the user has to fix; one line says what."""
