skip_without_r_layer()

test_that("as_image() takes matrices and arrays as png and jpeg give them, and as.array() gives them back", {
  set.seed(51)
  cases <- list(
    list(matrix(runif(12), 3), "greymap", 1L),
    list(matrix(sample(0:1, 12, TRUE), 3), "greymap", 1L),
    list(matrix(c(TRUE, FALSE), 3, 4), "greymap", 1L),
    list(array(runif(12), c(3, 4, 1)), "greymap", 1L),
    list(array(runif(24), c(3, 4, 2)), "greymap", 1L),
    list(array(runif(36), c(3, 4, 3)), "rgbmap", 3L),
    list(array(runif(48), c(3, 4, 4)), "rgbmap", 3L))
  for (case in cases) {
    x <- as_image(case[[1]])
    expect_s3_class(x, case[[2]])
    expect_identical(dim(x), c(3L, 4L))
    expect_identical(dim(as.array(x)), c(3L, 4L, case[[3]]))
    expect_identical(as.array(x), array(as.double(case[[1]]), c(3L, 4L, case[[3]])) ,
                     info = paste(dim(case[[1]]), collapse = "x"))
    expect_identical(as_image(x), x)
  }
  g <- as_image(matrix(1:6 / 6, 2), name = "a.png")
  expect_identical(as.matrix(g), matrix(1:6 / 6, 2))
  expect_identical(g$name, "a.png")
})

test_that("rasters, png, jpeg and magick meet image values both ways", {
  set.seed(52)
  bytes <- array(sample(0:255, 5 * 7 * 3, TRUE), c(5, 7, 3))
  x <- as_image(bytes / 255)
  r <- as.raster(x)
  expect_s3_class(r, "raster")
  expect_identical(dim(r), c(5L, 7L))
  expect_identical(as_image(r)$red, x$red)
  expect_identical(round(as.array(as_image(r)) * 255), bytes + 0)
  grey <- as.raster(as_image(matrix(c(0, 1, 0.5, 1.5, NA, -1), 2)))
  expect_identical(as.vector(as.matrix(grey)), c("#000000", "#FFFFFF", "#808080", "#FFFFFF", "#000000", "#000000"))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(withVisible(plot(x)), list(value = x, visible = FALSE))
  skip_if_not_installed("png")
  f <- tempfile(fileext = ".png")
  png::writePNG(as.array(x), f)
  expect_identical(read_image(f)$green, x$green)
  expect_identical(as_image(png::readPNG(f))$blue, x$blue)
  skip_if_not_installed("jpeg")
  j <- tempfile(fileext = ".jpg")
  write_image(x, j, quality = 1)
  expect_equal(as.array(as_image(jpeg::readJPEG(j))), as.array(read_image(j)), tolerance = 0.05)
  skip_if_not_installed("magick")
  m <- magick::image_read(as.raster(x))
  expect_identical(as_image(m)$red, x$red)
  expect_identical(as.integer(magick::image_info(m)[c("width", "height")]), c(7L, 5L))
})

test_that("print() and format() summarise in a few lines", {
  x <- read_image(file.path("..", "fixtures", "jpeg", "base420.jpg"))
  lines <- format(x)
  expect_identical(lines[[1]], "<rgbmap> 32 x 48 pixels (height x width), 3 channels (red, green, blue)")
  expect_match(lines[[2]], "^  values: 0\\.04706 \\.\\. 1$")
  expect_true("  JPEG tables: luminance, chrominance" %in% lines)
  expect_true("  markers: COM (1)" %in% lines)
  expect_lte(length(lines), 6L)
  expect_output(out <- withVisible(print(x)), "<rgbmap> 32 x 48 pixels")
  expect_false(out$visible)
  g <- as_image(matrix(c(0.25, NA, 1, 0.5), 2))
  expect_identical(format(g), c("<greymap> 2 x 2 pixels (height x width), 1 channel (grey)",
                                "  values: 0.25 .. 1, 1 missing"))
  p <- structure(list(map = matrix(1:2, 1), palette = list(red = c(0, 1), green = c(0, 1), blue = c(0, 1)),
                      name = "p.bmp"), class = "indexmap")
  expect_identical(format(p), c("<indexmap> 1 x 2 pixels (height x width), palette of 2 colours",
                                "  values: 0 .. 1", "  file:   p.bmp"))
})

test_that("an indexmap is expanded through its palette", {
  p <- structure(list(map = matrix(c(1L, 3L, 2L, 3L), 2),
                      palette = list(red = c(0.1, 0.2, 0.3), green = c(0.4, 0.5, 0.6), blue = c(0.7, 0.8, 0.9)),
                      name = "p.png"), class = "indexmap")
  e <- expand_palette(p)
  expect_s3_class(e, "rgbmap")
  expect_identical(e$red, matrix(c(0.1, 0.3, 0.2, 0.3), 2))
  expect_identical(e$blue, matrix(c(0.7, 0.9, 0.8, 0.9), 2))
  expect_identical(e$name, "p.png")
  expect_identical(as.array(p), as.array(e))
  expect_identical(expand_palette(e), e)
})

test_that("conversions refuse what they cannot convert, and malformed image values", {
  bad_rgb <- structure(list(red = matrix(0, 2, 2), green = matrix(0, 2, 3), blue = matrix(0, 2, 2), name = ""),
                       class = "rgbmap")
  bad_index <- structure(list(map = matrix(c(1L, 4L), 1), palette = list(red = c(0, 1), green = c(0, 1), blue = c(0, 1)),
                              name = ""), class = "indexmap")
  no_grey <- structure(list(gray = matrix(0, 2, 2), name = ""), class = "greymap")
  expect_refusals(list(
    list(quote(as_image(list(1))),
         "as_image(): `x` must be a matrix, an array, a raster, a magick-image or an image value, not a list of length 1"),
    list(quote(as_image(array(0, c(2, 2, 5)))),
         "as_image(): `x` must be a numeric array of height x width x 1, 2, 3 or 4 channels, not a numeric array of 2 x 2 x 5"),
    list(quote(as_image(matrix("a", 2, 2))),
         "as_image(): `x` must be a numeric matrix, not a character matrix with 2 rows and 2 columns"),
    list(quote(as.matrix(test_rgb())),
         "as.matrix(): `x` is an rgbmap with three channels; take one of them (x$red) or use as.array(x)"),
    list(quote(as_image(bad_rgb)), "as_image(): `x` is an rgbmap whose `red`, `green` and `blue` differ in size"),
    list(quote(write_image(bad_index, tempfile(fileext = ".png"))),
         "write_image(): `x` is an indexmap whose `map` is not a matrix of indices 1..2 into its palette"),
    list(quote(median_filter(no_grey, 1)), "median_filter(): `x` is a greymap without a numeric matrix `grey`"),
    list(quote(expand_palette(matrix(0, 2, 2))),
         "expand_palette(): `x` must be an image value, not a numeric matrix with 2 rows and 2 columns")))
})
