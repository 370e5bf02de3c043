# The two commands of the README. Everything else lives in CMake.
.PHONY: run test bench

run:
	@scripts/run.sh

test:
	@scripts/test.sh

# Benchmark figures (not a test): see docs/benchmark.md.
bench:
	@scripts/bench.sh
