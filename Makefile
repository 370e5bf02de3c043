# The two commands of the README. Everything else lives in CMake.
.PHONY: run test

run:
	@scripts/run.sh

test:
	@scripts/test.sh
