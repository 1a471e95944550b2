# Two DLLs named Quorvel in one process would make .Call("name") resolve to
# whichever was loaded last, so the suite must run against exactly one.
test_that("exactly one library named Quorvel is loaded, the one under test", {
  dlls <- getLoadedDLLs()
  quorvel <- Filter(function(d) identical(d[["name"]], "Quorvel"), unclass(dlls))
  expect_length(quorvel, 1L)
  # QUORVEL_LIB: a built library; QUORVEL_INSTALLED: the library folder of
  # tools/run-tests.R --installed; neither: the package R CMD check installed.
  built <- Sys.getenv("QUORVEL_LIB")
  installed <- Sys.getenv("QUORVEL_INSTALLED")
  package_dir <- if (nzchar(installed)) file.path(installed, "Quorvel") else system.file(package = "Quorvel")
  expected <- if (nzchar(built)) built else
    file.path(package_dir, "libs", .Platform$r_arch, paste0("Quorvel", .Platform$dynlib.ext))
  expect_identical(normalizePath(quorvel[[1]][["path"]]), normalizePath(expected))
  expect_identical(normalizePath(quorvel_lib), normalizePath(expected))
})
