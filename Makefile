# The front doors: each installs what is missing, builds incrementally and runs.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test check bench clean fuzz

all: build

deps:
	tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	Rscript examples/demo.R --lib=$(BUILD)/Quorvel.so --out=out $(IMAGE)

test: build
	cd $(BUILD) && ctest --output-on-failure -j 3

# The tree as an R package: build the tarball, check it (the testthat suite
# runs against the installed package), then require the package's library to
# give the CMake build's results bit for bit.
CHECK_DIR = $(BUILD)/check
check: build
	rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_DIR)
	cd $(CHECK_DIR) && R CMD build --no-build-vignettes $(CURDIR)
	cd $(CHECK_DIR) && MAKEFLAGS=-j$(JOBS) _R_CHECK_FORCE_SUGGESTS_=false \
	  R CMD check --no-manual Quorvel_*.tar.gz
	Rscript tools/same-results.R $(BUILD)/Quorvel.so $(CHECK_DIR)/Quorvel.Rcheck/Quorvel/libs/Quorvel.so

bench: build
	Rscript bench/run.R $(BUILD)/Quorvel.so

# --- fuzzing ---------------------------------------------------------------
# libFuzzer harnesses of the codecs, in a clang tree of their own; each runs
# for SECONDS seconds (the corpora are kept in $(FUZZ_BUILD)/corpus).
FUZZ_BUILD ?= $(BUILD)/fuzz
SECONDS ?= 60
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run $(FUZZ_BUILD) $(SECONDS)

clean:
	rm -rf $(BUILD) src/exports.map
	find src -name '*.o' -delete
