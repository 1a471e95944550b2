# Runs the R suite.
#   Rscript tools/run-tests.R path/to/Quorvel.so
#     the .Call suites against a built library (dyn.load); the R-layer tests
#     skip, since a second DLL named Quorvel in the process would make
#     .Call("name") resolve to whichever was loaded last.
#   Rscript tools/run-tests.R --installed=LIBDIR
#     the whole suite against the package installed in LIBDIR
#     (R CMD INSTALL --library=LIBDIR .): the .Call tests and the R functions
#     use that package's DLL.
args <- commandArgs(trailingOnly = TRUE)
usage <- "usage: Rscript tools/run-tests.R path/to/Quorvel.so | --installed=LIBDIR"
if (length(args) != 1L) stop(usage)
installed <- startsWith(args[[1]], "--installed=")
if (installed) {
  lib_dir <- normalizePath(sub("^--installed=", "", args[[1]]), mustWork = TRUE)
  if (!dir.exists(file.path(lib_dir, "Quorvel"))) stop("no Quorvel package installed in ", lib_dir)
  Sys.unsetenv("QUORVEL_LIB")
  Sys.setenv(QUORVEL_INSTALLED = lib_dir)
  .libPaths(c(lib_dir, .libPaths()))
} else {
  Sys.setenv(QUORVEL_LIB = normalizePath(args[[1]], mustWork = TRUE))
  Sys.unsetenv("QUORVEL_INSTALLED")
}
# Under tools/asan/run-suite the programs that tests start (nm, bash, a child
# R that loads the library, which needs the runtime) keep the preloaded
# runtime, without leak checks: R's front-end script runs sed, whose leaks are
# not ours. This process keeps them.
if (nzchar(Sys.getenv("QUORVEL_ASAN_RUNTIME")))
  Sys.setenv(ASAN_OPTIONS = paste0(Sys.getenv("ASAN_OPTIONS"), ":detect_leaks=0"))
library(testthat)
options(warn = 1)
result <- if (installed) {
  # As under R CMD check: the package attached, the tests in its namespace.
  test_dir("tests/testthat", package = "Quorvel", load_package = "installed",
           reporter = "summary", stop_on_failure = TRUE, stop_on_warning = FALSE)
} else {
  test_dir("tests/testthat", reporter = "summary",
           stop_on_failure = TRUE, stop_on_warning = FALSE)
}
invisible(result)
