"""The search for the maximum angle of attack that puts the orbit's average
altitude at 200 km: at one turn time (`search.converge`, with a pilot of
`pilots` that flies in-process or drives a program) or at every turn time
of a range in parallel (`sweep.sweep`); `lines` says what the `tune`
command prints of them."""
