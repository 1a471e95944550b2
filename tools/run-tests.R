# Runs the R suite against the library given on the command line.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/run-tests.R path/to/Quorvel.so")
Sys.setenv(QUORVEL_LIB = normalizePath(args[[1]], mustWork = TRUE))
# Under tools/asan/run-suite the programs that tests start (nm, bash, a child
# R that loads the library, which needs the runtime) keep the preloaded
# runtime, without leak checks: R's front-end script runs sed, whose leaks are
# not ours. This process keeps them.
if (nzchar(Sys.getenv("QUORVEL_ASAN_RUNTIME")))
  Sys.setenv(ASAN_OPTIONS = paste0(Sys.getenv("ASAN_OPTIONS"), ":detect_leaks=0"))
library(testthat)
options(warn = 1)
result <- test_dir("tests/testthat", reporter = "summary",
                   stop_on_failure = TRUE, stop_on_warning = FALSE)
invisible(result)
