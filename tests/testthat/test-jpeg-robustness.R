# Failing JPEG calls release everything they opened, and wrong arguments give
# a value or an R error, never a crash.
test_that("1000 failing calls leave the open file descriptors and the directory as they were", {
  skip_if_not(dir.exists("/proc/self/fd"))
  dir <- scratch_dir()
  empty <- file.path(dir, "empty.jpg")
  file.create(empty)
  target <- file.path(dir, "out.jpg")
  writeLines("keep me", target)
  d <- read_coeff(jpeg_fixture("base420.jpg"))
  long <- d
  long$marker <- c(COM = strrep("z", 70000))
  x <- read_rgb(jpeg_fixture("base420.jpg"))
  no_rows <- structure(list(grey = matrix(0, 0, 4)), class = "greymap")
  failing <- list(
    function() read_rgb(jpeg_fixture("not-a-jpeg.jpg")),
    function() read_rgb(empty),
    function() read_rgb(jpeg_fixture("cmyk.jpg")),
    function() read_coeff(jpeg_fixture("cmyk.jpg")),
    function() read_coeff(jpeg_fixture("precision12.jpg")),
    function() read_rgb(jpeg_fixture("bad-dqt.jpg")),
    function() read_coeff(jpeg_fixture("bad-marker-length.jpg")),
    function() read_rgb(file.path(dir, "missing.jpg")),
    function() write_rgb(no_rows, target, grey = TRUE),
    function() write_rgb(within(unclass(x), marker <- c(COM = strrep("z", 70000))), target),
    function() write_rgb(x, target, overwrite = FALSE),
    function() write_coeff(target, long),
    function() write_coeff(target, within(unclass(d), Y[2, 2, 1, 1] <- 5000L)),
    function() {
      old <- options(warn = 2)
      on.exit(options(old))
      read_coeff(jpeg_fixture("comments25.jpg"))
    })
  before <- open_descriptors()
  errors <- 0L
  for (i in 1:1000) {
    failed <- tryCatch({
      failing[[(i - 1) %% length(failing) + 1]]()
      FALSE
    }, error = function(e) TRUE)
    errors <- errors + failed
  }
  expect_identical(errors, 1000L)
  expect_identical(open_descriptors(), before)
  expect_identical(readLines(target), "keep me")
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), c("empty.jpg", "out.jpg"))
  # And the library still works.
  expect_identical(read_coeff(jpeg_fixture("base420.jpg")), d)
})

test_that("wrong arguments give a value or an R error, never a crash", {
  dir <- scratch_dir()
  d <- read_coeff(jpeg_fixture("small-17x9.jpg"))
  x <- read_rgb(jpeg_fixture("small-17x9.jpg"))
  odd <- list(NULL, list(1), "a", integer(0), numeric(0), NA, NA_integer_, -1L, 0L, 3L, 1.5, NaN, Inf, 1e300,
              TRUE, FALSE, c(TRUE, FALSE), matrix(1:4, 2), factor("a"), d, x, unclass(d), d$tables, x$tables,
              list(Y = 1:64), list(grey = matrix(0.5, 2, 2)), list(red = 1, green = 2, blue = 3),
              jpeg_fixture("grey.jpg"), jpeg_fixture("cmyk.jpg"), c(jpeg_fixture("grey.jpg"), "b"))
  pick <- function() odd[[sample(length(odd), 1)]]
  set.seed(1101)
  outcomes <- character()
  for (rep in 1:150) {
    target <- file.path(dir, sprintf("w%d.jpg", rep))
    calls <- list(
      list("jpeg_read_rgb", pick(), pick()),
      list("jpeg_read_coeff", pick(), pick()),
      list("jpeg_write_rgb_dct", if (rep %% 2) x else pick(), target, pick(), pick(), pick(), pick()),
      list("write_jpeg_dct", target, if (rep %% 2) d else pick(), pick(), pick()))
    for (call in calls) {
      outcome <- tryCatch({
        suppressWarnings(do.call(.Call, call))
        "value"
      }, error = function(e) if (nzchar(conditionMessage(e))) "error" else "silent error")
      outcomes <- c(outcomes, outcome)
    }
  }
  expect_true(all(outcomes %in% c("value", "error")))
  expect_true(any(outcomes == "value"))
  expect_true(any(outcomes == "error"))
  # No temporary file of a refused or failed write is left behind.
  expect_identical(grep("^[.]", list.files(dir, all.files = TRUE, no.. = TRUE), value = TRUE), character())
})
