# Shared by the R-layer tests (test-r-*.R).

# A small rgbmap with distinct channels, a greymap and an indexmap.
test_rgb <- function(nrow = 7, ncol = 9) {
  structure(list(red = matrix(runif(nrow * ncol), nrow), green = matrix(runif(nrow * ncol), nrow),
                 blue = matrix(runif(nrow * ncol), nrow), name = "test.png"), class = "rgbmap")
}
test_grey <- function(nrow = 7, ncol = 9) {
  structure(list(grey = matrix(runif(nrow * ncol), nrow), name = "grey.png"), class = "greymap")
}
test_index <- function(nrow = 6, ncol = 5, colours = 4) {
  structure(list(map = matrix(sample.int(colours, nrow * ncol, replace = TRUE), nrow),
                 palette = list(red = runif(colours), green = runif(colours), blue = runif(colours)),
                 name = "index.bmp"), class = "indexmap")
}

# Runs a table of calls that must be refused, each with its exact message.
expect_refusals <- function(cases, env = parent.frame()) {
  for (case in cases) {
    expect_refusal(eval(case[[1]], env), case[[2]], info = paste(deparse(case[[1]]), collapse = ""))
  }
}

# Each channel of an image result equals the native routine on that channel.
expect_per_channel <- function(result, image, native, info = NULL) {
  expect_s3_class(result, class(image)[[1]])
  expect_identical(result$name, image$name, info = info)
  for (ch in intersect(c("grey", "red", "green", "blue"), names(image)))
    expect_identical(result[[ch]], native(image[[ch]]), info = paste(info, ch))
}

# Runs a table of cases (R function, its arguments, the native call it must
# equal) on a matrix, an integer matrix and every channel of an rgbmap.
expect_native_cases <- function(cases, m, ints, rgb) {
  for (case in cases) {
    f <- case[[1]]
    info <- paste(deparse(case[[3]]), collapse = "")
    expect_identical(do.call(f, c(list(m), case[[2]])), case[[3]](m), info = info)
    expect_identical(do.call(f, c(list(ints$I), case[[2]])), case[[3]](ints$D), info = info)
    expect_per_channel(do.call(f, c(list(rgb), case[[2]])), rgb, case[[3]], info = info)
  }
  expect_identical(ints$I, ints$copy)
}
