# jpeg_write_rgb_dct: checks in their order, quality, tables, DCT method,
# comments, sample conversion, and whole-or-nothing output files.
photo <- function() read_rgb(jpeg_fixture("base420.jpg"))

# A grey image of 8 x 8 blocks of one value each: at quality 1 (all
# quantisers 1) such blocks come back exactly.
blocks_of <- function(values) {
  M <- matrix(0, 8, 8 * length(values))
  for (i in seq_along(values)) M[, (i - 1) * 8 + 1:8] <- values[[i]]
  structure(list(grey = M, name = "blocks"), class = "greymap")
}

test_that("arguments are checked in the documented order, before any file is opened", {
  dir <- scratch_dir()
  target <- file.path(dir, "out.jpg")
  grey <- read_rgb(jpeg_fixture("grey.jpg"))
  bare <- structure(list(grey = grey$grey, name = "x"), class = "greymap")
  cases <- list(
    list(list(NULL, NULL, 2, TRUE, NULL, FALSE), "rgbmap or greymap required"),
    list(list(photo(), NULL, 0.5, TRUE, NULL, FALSE), "filename required"),
    list(list(photo(), target, 1.01, TRUE, NULL, FALSE), "parameter quality is expected in the interval [0,1]"),
    list(list(photo(), target, -0.01, TRUE, NULL, FALSE), "parameter quality is expected in the interval [0,1]"),
    list(list(photo(), target, NA, TRUE, NULL, FALSE), "parameter quality is expected in the interval [0,1]"),
    list(list(photo(), target, numeric(0), TRUE, NULL, FALSE), "parameter quality is expected in the interval [0,1]"),
    list(list(bare, target, 2, TRUE, NULL, TRUE), "parameter quality is expected in the interval [0,1]"),
    list(list(bare, target, NULL, TRUE, NULL, TRUE),
         "no quantization tables provided. set quality parameter to create tables."),
    list(list(grey, target, 0.5, TRUE, NULL, FALSE), "at least one component is missing or can't be coerced to numeric"),
    list(list(photo(), target, 0.5, TRUE, NULL, TRUE), "map$grey not found or not coercable to numeric"),
    list(list(1:3, target, 0.5, TRUE, NULL, TRUE), "map$grey not found or not coercable to numeric"))
  for (case in cases) {
    expect_error(do.call(.Call, c(list("jpeg_write_rgb_dct"), case[[1]])), case[[2]], fixed = TRUE, info = case[[2]])
    expect_false(file.exists(target))
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("an existing file is replaced only with permission, and left as it was otherwise", {
  dir <- scratch_dir()
  target <- file.path(dir, "out.jpg")
  writeLines("keep me", target)
  expect_error(write_rgb(photo(), target, overwrite = FALSE),
               paste(target, "already exists. Use overwrite=TRUE to replace it."), fixed = TRUE)
  expect_identical(readLines(target), "keep me")
  expect_identical(write_rgb(photo(), target, overwrite = NA), target)
  expect_identical(dim(read_rgb(target)$red), c(32L, 48L))
  expect_error(write_rgb(photo(), file.path(dir, "no", "such.jpg")),
               paste("unable to create file", file.path(dir, "no", "such.jpg")), fixed = TRUE)
})

test_that("quality is the integer part of 100 x quality, at libjpeg's scaling", {
  dir <- scratch_dir()
  cases <- list(c(0.75, 75), c(0.29, 28), c(0.57, 56), c(0.58, 57), c(1, 100), c(1.005, 100), c(-0.005, 0),
                c(0.9, 90), c(0.1, 10))
  for (case in cases) {
    target <- file.path(dir, "q.jpg")
    write_rgb(photo(), target, quality = case[[1]])
    tables <- read_coeff(target)$tables
    expect_identical(tables$luminance, scaled_table(example_luminance, case[[2]]), info = case[[1]])
    expect_identical(tables$chrominance, scaled_table(example_chrominance, case[[2]]), info = case[[1]])
  }
  # Quality given: the map's own tables are ignored.
  write_rgb(photo(), file.path(dir, "q.jpg"), quality = 0.5)
  expect_identical(read_coeff(file.path(dir, "q.jpg"))$tables$luminance, scaled_table(example_luminance, 50))
})

test_that("without quality the image value's tables are used, by position", {
  dir <- scratch_dir()
  x <- photo()
  target <- file.path(dir, "t.jpg")
  write_rgb(x, target, quality = NULL)
  expect_identical(read_coeff(target)$tables, x$tables)
  # Coerced to integer; libjpeg takes values above 32767 as 32767 (values
  # outside 1..65535 are refused, see below).
  odd <- outer(0:7, 0:7, function(u, v) 3 * u + v + 2)
  odd[1, 2] <- 1
  odd[2, 1] <- 40000
  x$tables <- list(odd, x$tables$chrominance + 0.25)
  write_rgb(x, target, quality = NULL)
  written <- read_coeff(target)$tables
  expected <- odd
  expected[2, 1] <- 32767
  storage.mode(expected) <- "integer"
  expect_identical(written$luminance, expected)
  expect_identical(written$chrominance, photo()$tables$chrominance)
  # A grey map needs only the first.
  g <- read_rgb(jpeg_fixture("grey.jpg"))
  write_rgb(g, target, quality = NULL, grey = TRUE)
  expect_identical(read_coeff(target)$tables, g$tables)
})

test_that("samples become the low 8 bits of trunc(255 x value), without clamping", {
  dir <- scratch_dir()
  target <- file.path(dir, "s.jpg")
  values <- c(0, 1, 0.5, 1.1, -0.5, 200 / 255, NA, NaN, 2, -1 / 255)
  write_rgb(blocks_of(values), target, quality = 1, grey = TRUE)
  back <- read_rgb(target)$grey
  expected <- c(0, 255, 127, 24, 129, 200, 0, 0, 254, 255)
  for (i in seq_along(values)) expect_identical(unique(as.vector(back[, (i - 1) * 8 + 1:8])), expected[[i]] / 255,
                                                info = values[[i]])
  # Every value the readers produce gives its byte back.
  write_rgb(blocks_of((0:255) / 255), target, quality = 1, grey = TRUE)
  expect_identical(read_rgb(target)$grey, blocks_of((0:255) / 255)$grey)
})

test_that("DCT method codes 1, 2, 3 choose libjpeg's methods; others keep the default", {
  dir <- scratch_dir()
  bytes <- function(dct) {
    target <- file.path(dir, "d.jpg")
    write_rgb(photo(), target, quality = 0.8, dct = dct)
    expect_identical(dim(read_rgb(target)$red), c(32L, 48L))
    readBin(target, "raw", file.size(target))
  }
  default <- bytes(NULL)
  expect_identical(bytes(1L), default)
  expect_identical(bytes(7L), default)
  expect_identical(bytes(1), default)
  expect_false(identical(bytes(2L), default))
  expect_false(identical(bytes(3L), default))
})

test_that("only COM markers are written, in order, after the JFIF header", {
  dir <- scratch_dir()
  target <- file.path(dir, "m.jpg")
  x <- photo()
  x$marker <- c(COM = "first", APP1 = "not written", COM = "second")
  write_rgb(x, target)
  expect_identical(read_coeff(target)$marker, c(COM = "first", COM = "second"))
  bytes <- readBin(target, "raw", 40)
  expect_identical(bytes[3:4], as.raw(c(0xFF, 0xE0)))   # JFIF first
  expect_identical(bytes[21:22], as.raw(c(0xFF, 0xFE)))  # then the first comment
})

test_that("the result is argument 2 itself, and the files decode as written", {
  dir <- scratch_dir()
  target <- file.path(dir, "r.jpg")
  expect_identical(write_rgb(photo(), target), target)
  g <- read_rgb(jpeg_fixture("grey.jpg"))
  write_rgb(g, target, quality = 1, grey = TRUE)
  back <- read_rgb(target)
  expect_identical(class(back), "greymap")
  expect_lte(max(abs(back$grey - g$grey)), 2 / 255)
  expect_identical(frame_components(target)$h, 1L)
  write_rgb(photo(), target, quality = 0.9)
  expect_identical(frame_components(target)[, c("h", "v")], data.frame(h = c(2L, 1L, 1L), v = c(2L, 1L, 1L)))
})

test_that("values outside the data contract are refused before the file is opened", {
  dir <- scratch_dir()
  target <- file.path(dir, "c.jpg")
  writeLines("keep me", target)
  x <- photo()
  bad <- list(
    list(within(unclass(x), red <- matrix(1L, 32, 48)), 0.9, FALSE, "map$red must be a numeric (double) matrix"),
    list(within(unclass(x), green <- x$green[1:31, ]), 0.9, FALSE, "map$green must have the dimensions of map$red"),
    list(within(unclass(x), blue <- as.vector(x$blue)), 0.9, FALSE, "map$blue must be a numeric (double) matrix"),
    list(within(unclass(x), tables <- x$tables[1]), NULL, FALSE, "map$tables must be a list holding two"),
    list(within(unclass(x), tables <- x$tables$luminance), NULL, FALSE, "map$tables must be a list"),
    list(within(unclass(x), tables[[2]] <- 1:10), NULL, FALSE, "map$tables[[2]] must hold the 64 values"),
    list(within(unclass(x), tables[[1]][3] <- NA), NULL, FALSE,
         "quantisation table 1 entry [3, 1] is NA; entries must lie in 1..65535"),
    list(within(unclass(x), tables[[1]][3, 5] <- 0L), NULL, FALSE,
         "quantisation table 1 entry [3, 5] is 0; entries must lie in 1..65535"),
    list(within(unclass(x), tables[[2]][8, 1] <- -3), NULL, FALSE,
         "quantisation table 2 entry [8, 1] is -3; entries must lie in 1..65535"),
    list(within(unclass(x), tables[[2]][2, 2] <- 70000), NULL, FALSE,
         "quantisation table 2 entry [2, 2] is 70000; entries must lie in 1..65535"),
    list(within(unclass(x), marker <- "no names"), 0.9, FALSE, "map$marker must be a character vector with names"),
    list(within(unclass(x), marker <- list(COM = "a")), 0.9, FALSE, "map$marker must be a character vector"),
    list(list(grey = matrix("a", 2, 2)), 0.9, TRUE, "map$grey must be a numeric (double) matrix"))
  for (case in bad) {
    expect_error(write_rgb(case[[1]], target, quality = case[[2]], grey = case[[3]]), case[[4]], fixed = TRUE,
                 info = case[[4]])
    expect_identical(readLines(target), "keep me")
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "c.jpg")
})

test_that("libjpeg's errors while writing leave an existing file as it was and no temporary file", {
  dir <- scratch_dir()
  target <- file.path(dir, "e.jpg")
  writeLines("keep me", target)
  empty <- structure(list(grey = matrix(0, 0, 5)), class = "greymap")
  expect_error(write_rgb(empty, target, grey = TRUE), paste0("cannot write ", target, ": Empty JPEG image"),
               fixed = TRUE)
  long <- photo()
  long$marker <- c(COM = strrep("x", 65534))
  expect_error(write_rgb(long, target), "Bogus marker length", fixed = TRUE)
  long$marker <- c(COM = strrep("x", 65533))
  write_rgb(long, file.path(dir, "longest.jpg"))
  expect_identical(nchar(read_coeff(file.path(dir, "longest.jpg"))$marker), c(COM = 65533L))
  expect_identical(readLines(target), "keep me")
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), c("e.jpg", "longest.jpg"))
})
