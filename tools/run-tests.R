# Runs the R suite against the library given on the command line.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/run-tests.R path/to/Quorvel.so")
Sys.setenv(QUORVEL_LIB = normalizePath(args[[1]], mustWork = TRUE))
# Under tools/asan/run-suite the sanitizer runtime is preloaded into this R
# only: the programs that tests start (nm, bash, R) run without it.
if (nzchar(Sys.getenv("QUORVEL_ASAN_RUNTIME"))) Sys.unsetenv("LD_PRELOAD")
library(testthat)
options(warn = 1)
result <- test_dir("tests/testthat", reporter = "summary",
                   stop_on_failure = TRUE, stop_on_warning = FALSE)
invisible(result)
