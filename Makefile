# The front doors: each installs what is missing, builds incrementally and runs.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test bench clean

all: build

deps:
	tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	Rscript examples/demo.R $(BUILD)/Quorvel.so

test: build
	cd $(BUILD) && ctest --output-on-failure -j 3

bench: build
	Rscript bench/run.R $(BUILD)/Quorvel.so

clean:
	rm -rf $(BUILD)
