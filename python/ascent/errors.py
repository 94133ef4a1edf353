"""The error every part of the package raises for what its user has to fix
(a path, a profile, an option that cannot be): its text is the whole
message, one line, which the command line prints after the tool's name."""


class ToolError(Exception):
    """Something the user has to fix; one line says what."""


class ArgumentError(ToolError):
    """A keyword argument of a library function that cannot be flown, or
    two that cannot go together: the text names them as the function
    does; `words` says the same with each argument's name a field in
    braces (`{turn_times}: STEP must be above 0, not 0`), for a command
    line to fill in with the names of its options."""

    def __init__(self, message: str, words: str) -> None:
        super().__init__(message)
        self.words = words


def braced(text: str) -> str:
    """text, as it goes into ArgumentError.words unchanged."""
    return text.replace("{", "{{").replace("}", "}}")
