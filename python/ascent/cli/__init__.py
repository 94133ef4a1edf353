"""The command line: one module per command (`tune`, `campaign`, `plot`,
`export`, each with `entry`, what its launcher runs), over the library's
functions; `common` holds what the commands share (argument types, the
one-line errors, the exit codes after a stop signal).  Nothing of the
library imports from here."""
