"""One module per figure: its options (options(parser)), its default rounds
(ROUNDS), the builds it takes (BUILDS, at least and at most) and run(bench)."""
