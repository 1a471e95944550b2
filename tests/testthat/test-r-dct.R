skip_without_r_layer()

jpeg_file <- function(name) file.path("..", "fixtures", "jpeg", name)

test_that("read_dct() equals the native reader and write_dct() round trips exactly", {
  for (name in c("base420.jpg", "base444.jpg", "grey.jpg", "progressive.jpg", "narrow-8x16.jpg")) {
    path <- jpeg_file(name)
    d <- read_dct(path)
    expect_identical(d, .Call("jpeg_read_coeff", path, FALSE), info = name)
    f <- tempfile(fileext = ".jpg")
    result <- withVisible(write_dct(d, f))
    expect_false(result$visible)
    expect_identical(result$value, f)
    back <- read_dct(f)
    for (k in intersect(c("Y", "Cb", "Cr"), names(d))) expect_identical(back[[k]], d[[k]], info = paste(name, k))
    expect_identical(back$tables, d$tables, info = name)
    expect_identical(back$spatial.dim, d$spatial.dim, info = name)
  }
})

test_that("coefficients changed with double arithmetic are written; others are refused", {
  d <- read_dct(jpeg_file("base420.jpg"))
  d$Y[1, 2, 1, 1] <- d$Y[1, 2, 1, 1] + 1
  d$Cr[3, 3, 2, 1] <- -d$Cr[3, 3, 2, 1] - 5
  expect_type(d$Y, "double")
  f <- tempfile(fileext = ".jpg")
  write_dct(d, f)
  back <- read_dct(f)
  expect_identical(back$Y, array(as.integer(d$Y), dim(d$Y)))
  expect_identical(back$Cr, array(as.integer(d$Cr), dim(d$Cr)))
  fractional <- d
  fractional$Y[5] <- 0.5
  too_big <- read_dct(jpeg_file("base420.jpg"))
  too_big$Cb[1] <- 40000L
  grey_only <- d[c("Y", "Cb", "tables", "spatial.dim", "name")]
  class(grey_only) <- "dctmap"
  no_chroma <- d
  no_chroma$tables$chrominance <- NULL
  bad_size <- d
  bad_size$spatial.dim <- c(width = 0L, height = 32L)
  expect_refusals(list(
    list(quote(write_dct(fractional, f)), "write_dct(): `x$Y` must hold whole coefficients between -32768 and 32767"),
    list(quote(write_dct(too_big, f)), "write_dct(): `x$Cb` must hold whole coefficients between -32768 and 32767"),
    list(quote(write_dct(grey_only, f)),
         "write_dct(): `x` must hold the component `Y` (grey) or `Y`, `Cb` and `Cr` (colour)"),
    list(quote(write_dct(no_chroma, f)), "write_dct(): `x$tables` must hold `luminance` and `chrominance`"),
    list(quote(write_dct(bad_size, f)),
         "write_dct(): `x$spatial.dim` must be the width and height in pixels (two whole numbers), not an integer vector of length 2"),
    list(quote(write_dct(read_image(jpeg_file("grey.jpg")), f)),
         "write_dct(): `x` must be a dctmap (from read_dct()), not a greymap"),
    list(quote(write_dct(d, f, overwrite = "no")), "write_dct(): `overwrite` must be TRUE or FALSE, not \"no\"")))
  expect_identical(read_dct(f)$Y, back$Y)
})

test_that("grey is inferred from the components: a colour map without chroma is written grey", {
  d <- read_dct(jpeg_file("base444.jpg"))
  grey <- d[c("Y", "tables", "spatial.dim", "name")]
  class(grey) <- "dctmap"
  f <- tempfile(fileext = ".jpg")
  write_dct(grey, f)
  back <- read_dct(f)
  expect_identical(names(back), c("Y", "tables", "spatial.dim", "name"))
  expect_identical(back$Y, d$Y)
  expect_s3_class(read_image(f), "greymap")
})

test_that("a dequantised map is marked and refused by write_dct()", {
  path <- jpeg_file("base420.jpg")
  dq <- read_dct(path, dequantise = TRUE)
  expect_true(attr(dq, "dequantised"))
  expect_identical(unclass(dq)[names(dq)], unclass(.Call("jpeg_read_coeff", path, TRUE))[names(dq)])
  f <- tempfile(fileext = ".jpg")
  expect_refusal(write_dct(dq, f), paste0(
    "write_dct(): `x` holds dequantised coefficients (read with `dequantise = TRUE`); ",
    "write the quantised ones read with `dequantise = FALSE`"))
  expect_false(file.exists(f))
  expect_match(format(dq)[[1]], "dequantised$")
})

test_that("read_dct() refuses files that are missing or not JPEG, naming them", {
  png <- file.path("..", "fixtures", "png", "rgb8.png")
  expect_refusals(list(
    list(quote(read_dct(png)), sprintf("read_dct(): '%s' is not a JPEG file", png)),
    list(quote(read_dct("no-such.jpg")), "read_dct(): cannot read 'no-such.jpg': no such file"),
    list(quote(read_dct(jpeg_file("cmyk.jpg"))), sprintf("read_dct(): cannot read '%s': too many components", jpeg_file("cmyk.jpg"))),
    list(quote(read_dct(jpeg_file("grey.jpg"), dequantise = NA)),
         "read_dct(): `dequantise` must be TRUE or FALSE, not NA")))
})

test_that("as.data.frame() gives one row per coefficient, format() a short summary", {
  d <- read_dct(jpeg_file("base420.jpg"))
  df <- as.data.frame(d)
  expect_identical(names(df), c("component", "block_row", "block_col", "u", "v", "value"))
  expect_identical(nrow(df), length(d$Y) + length(d$Cb) + length(d$Cr))
  picks <- list(list("Y", 2, 3, 0, 0), list("Cb", 1, 2, 3, 4), list("Cr", 2, 1, 7, 1), list("Y", 4, 6, 5, 2))
  for (p in picks) {
    row <- df[df$component == p[[1]] & df$block_row == p[[2]] & df$block_col == p[[3]] & df$u == p[[4]] & df$v == p[[5]], ]
    expect_identical(row$value, d[[p[[1]]]][p[[4]] + 1, p[[5]] + 1, p[[3]], p[[2]]], info = paste(p, collapse = " "))
  }
  expect_identical(dim(d), rev(unname(d$spatial.dim)))
  lines <- format(d)
  expect_identical(lines[[1]], "<dctmap> 32 x 48 pixels (height x width), 3 components")
  expect_identical(lines[[2]], "  blocks (down x across): Y 4 x 6, Cb 2 x 3, Cr 2 x 3")
  expect_identical(lines[[3]], "  sampling: 2x2, 1x1, 1x1")
  expect_true("  tables: luminance, chrominance" %in% lines)
  expect_output(out <- withVisible(print(d)), "<dctmap> 32 x 48 pixels")
  expect_false(out$visible)
})
