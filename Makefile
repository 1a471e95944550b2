# The front doors: each installs what is missing, builds incrementally and runs.
# make test BUILD_TYPE=Debug builds (in its own BUILD folder, if you like) with
# another build type; CMAKE_OPTIONS passes further options (-DQUORVEL_ASAN=OFF).
# A folder configured with other options is configured again.
BUILD ?= build
BUILD_TYPE ?= Release
CMAKE_OPTIONS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

CONFIGURE = -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_OPTIONS)

.PHONY: all deps bench-deps build package demo test test-asan check site bench fuzz clean FORCE

all: build

deps:
	tools/install-deps

bench-deps:
	tools/install-deps --bench

# Rewritten only when the options differ from those of the last configuration,
# so that its date tells whether CMake must run again.
$(BUILD)/configure-options: FORCE
	@mkdir -p $(BUILD)
	@echo '$(CONFIGURE)' | cmp -s - $@ || echo '$(CONFIGURE)' > $@

$(BUILD)/CMakeCache.txt: $(BUILD)/configure-options
	cmake -S . -B $(BUILD) $(CONFIGURE)
	@touch $@

# The library variants and the test executables, by CMake.
build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The R package, built once by R CMD INSTALL (the library is compiled in
# place, incrementally) and installed into a library folder of the build:
# what the demo, the examples and the R-level tests load.
PACKAGE_LIB = $(BUILD)/lib
PACKAGE_FILES := DESCRIPTION NAMESPACE configure \
  $(shell find R src man inst -type f ! -name '*.o' ! -name '*.so' ! -name Makevars ! -name exports.map 2>/dev/null)
package: deps $(PACKAGE_LIB)/Quorvel/DESCRIPTION
$(PACKAGE_LIB)/Quorvel/DESCRIPTION: $(PACKAGE_FILES)
	@mkdir -p $(PACKAGE_LIB)
	@# R's make knows no header dependencies: an object older than the newest
	@# header is compiled again.
	@newest=$$(ls -t $$(find src -name '*.h') | head -n 1); \
	  find src -name '*.o' ! -newer "$$newest" -exec rm -f {} +
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-multiarch --library=$(PACKAGE_LIB) .

demo: package
	Rscript examples/demo.R --lib=$(PACKAGE_LIB) --out=out $(IMAGE)

test: build package
	cd $(BUILD) && ctest --output-on-failure -j 3

# The R suite against the AddressSanitizer (+ UBSan) build, with leak checks;
# the runtime preloaded is that of the compiler that built it.
test-asan: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target Quorvel_asan
	CXX="$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(BUILD)/CMakeCache.txt)" \
	  tools/asan/run-suite $(BUILD)/asan/Quorvel.so

# The tree as an R package: build the tarball, check it (the testthat suite
# runs against the installed package), then require the package's library to
# give the CMake build's results bit for bit. The benchmark packages are
# installed first: they are the package's Suggests.
CHECK_DIR = $(BUILD)/check
check: build bench-deps
	rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_DIR)
	cd $(CHECK_DIR) && MAKEFLAGS=-j$(JOBS) R CMD build $(CURDIR)
	cd $(CHECK_DIR) && MAKEFLAGS=-j$(JOBS) _R_CHECK_FORCE_SUGGESTS_=false \
	  R CMD check --no-manual Quorvel_*.tar.gz
	@if grep -q '^Status:.*WARNING' $(CHECK_DIR)/Quorvel.Rcheck/00check.log; then \
	  echo "R CMD check gave warnings"; exit 1; fi
	Rscript tools/same-results.R $(BUILD)/Quorvel.so $(CHECK_DIR)/Quorvel.Rcheck/Quorvel/libs/Quorvel.so

# The pkgdown site (the help pages by family, the vignette as an article) in
# $(BUILD)/site; docs/ holds the design notes and is left alone. Offline:
# pkgdown does not look the package up on CRAN.
SITE = options(pkgdown.internet = FALSE); pkgdown::build_site(".", install = FALSE, \
  lazy = FALSE, new_process = FALSE, override = list(destination = "$(BUILD)/site"))
site: package
	R_LIBS="$(abspath $(PACKAGE_LIB))" Rscript -e '$(SITE)'

# The kernel benchmark is not part of the default build; bench/run.R runs it
# from beside the library.
# CASES=regex runs only the cases it matches; a whole run also rewrites
# docs/performance.md from what it measured.
bench: build bench-deps
	cmake --build $(BUILD) -j $(JOBS) --target kernel_bench
	Rscript bench/run.R $(BUILD)/Quorvel.so $(CASES)
	@if [ -z "$(CASES)" ]; then tools/bench-table; fi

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
	rm -rf $(BUILD)
	sh cleanup
