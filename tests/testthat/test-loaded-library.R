# Two DLLs named Quorvel in one process would make .Call("name") resolve to
# whichever was loaded last, so the suite must run against exactly one.
test_that("exactly one library named Quorvel is loaded, the one under test", {
  dlls <- getLoadedDLLs()
  quorvel <- Filter(function(d) identical(d[["name"]], "Quorvel"), unclass(dlls))
  expect_length(quorvel, 1L)
  from_env <- Sys.getenv("QUORVEL_LIB")
  expected <- if (nzchar(from_env)) from_env else
    file.path(system.file(package = "Quorvel"), "libs", .Platform$r_arch,
              paste0("Quorvel", .Platform$dynlib.ext))
  expect_identical(normalizePath(quorvel[[1]][["path"]]), normalizePath(expected))
  expect_identical(normalizePath(quorvel_lib), normalizePath(expected))
})
