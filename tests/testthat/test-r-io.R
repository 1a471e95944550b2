skip_without_r_layer()

fixture <- function(kind, name) file.path("..", "fixtures", kind, name)
bytes_of <- function(v) round(v * 255)

test_that("read_image() picks the codec by content and equals the native readers", {
  cases <- list(
    list(fixture("jpeg", "base420.jpg"), function(p) .Call("jpeg_read_rgb", p, TRUE)),
    list(fixture("jpeg", "grey.jpg"), function(p) .Call("jpeg_read_rgb", p, TRUE)),
    list(fixture("png", "palette4.png"), function(p) .Call("png_read_rgb", p)),
    list(fixture("png", "rgb8.png"), function(p) .Call("png_read_rgb", p)),
    list(fixture("bmp", "rgb24.bmp"), function(p) .Call("bmp_read_rgb", p)),
    list(fixture("bmp", "palette8.bmp"), function(p) .Call("bmp_read_rgb", p)))
  for (case in cases) expect_identical(read_image(case[[1]]), case[[2]](case[[1]]), info = case[[1]])
  # A JPEG under another extension is still read as JPEG.
  renamed <- tempfile(fileext = ".png")
  file.copy(fixture("jpeg", "base420.jpg"), renamed)
  expect_identical(read_image(renamed)$red, .Call("jpeg_read_rgb", renamed, TRUE)$red)
  expect_identical(read_image(fixture("jpeg", "base422.jpg"), fancy_upsampling = FALSE),
                   .Call("jpeg_read_rgb", fixture("jpeg", "base422.jpg"), FALSE))
})

test_that("every class goes through every format as the help page's table says", {
  set.seed(41)
  grey <- test_grey(5, 7)
  rgb <- test_rgb(5, 7)
  index <- test_index(5, 7, colours = 20)
  for (ext in c("png", "bmp", "jpg", "JPEG", "Png", "BMP")) {
    kind <- tolower(ext)
    for (x in list(grey, rgb, index)) {
      f <- tempfile(fileext = paste0(".", ext))
      result <- withVisible(write_image(x, f))
      expect_false(result$visible)
      expect_identical(result$value, f)
      y <- read_image(f)
      info <- paste(class(x)[[1]], ext)
      expected_class <- switch(class(x)[[1]],
        greymap = if (kind == "bmp") "rgbmap" else "greymap",
        rgbmap = "rgbmap",
        indexmap = if (kind %in% c("jpg", "jpeg")) "rgbmap" else "indexmap")
      expect_s3_class(y, expected_class)
      expect_identical(dim(y), dim(x), info = info)
      shown <- as.array(x)
      if (kind %in% c("jpg", "jpeg")) {
        expect_lt(mean(abs(as.array(y) - shown[, , seq_len(dim(as.array(y))[[3]]), drop = FALSE])), 0.2)
      } else if (inherits(y, "indexmap")) {
        expect_identical(y$map, x$map, info = info)
        expect_identical(lapply(y$palette, bytes_of), lapply(x$palette, bytes_of), info = info)
      } else {
        read <- as.array(y)
        expect_identical(bytes_of(read), bytes_of(array(shown, dim(read))), info = info)
      }
    }
  }
})

test_that("write_image() clamps to 0..1 with one warning that counts, where the native writer wraps", {
  x <- as_image(matrix(c(0, 0.5, 1.2, NA, -3, 1, NaN, 2), 2))
  for (ext in c(".png", ".bmp", ".jpg")) {
    f <- tempfile(fileext = ext)
    expect_warning(out <- withVisible(write_image(x, f)),
                   "^write_image\\(\\): 3 samples outside 0\\.\\.1 clamped and 2 missing samples written as 0$")
    expect_false(out$visible)
    if (ext != ".jpg")
      expect_identical(bytes_of(as.array(read_image(f)))[, , 1], matrix(c(0, 128, 255, 0, 0, 255, 0, 255), 2))
  }
  # The native writer: 1.2 becomes byte 50.
  f <- tempfile(fileext = ".png")
  .Call("makePNGglobal", as_image(matrix(1.2, 1, 1)), f, TRUE)
  expect_identical(bytes_of(read_image(f)$grey), matrix(50, 1, 1))
  expect_warning(write_image(as_image(matrix(1.2, 1, 1)), f),
                 "^write_image\\(\\): 1 sample outside 0\\.\\.1 clamped$")
  expect_identical(bytes_of(read_image(f)$grey), matrix(255, 1, 1))
  expect_silent(write_image(as_image(matrix(c(0, 1), 1)), f))
})

test_that("quality = NULL compresses with the value's own tables; a quality with the library's", {
  src <- read_image(fixture("jpeg", "base420.jpg"))
  f <- tempfile(fileext = ".jpg")
  write_image(src, f, quality = NULL)
  expect_identical(read_dct(f)$tables, src$tables)
  write_image(src, f, quality = 0.5)
  expect_false(identical(read_dct(f)$tables, src$tables))
  grey <- read_image(fixture("jpeg", "grey.jpg"))
  write_image(grey, f, quality = NULL)
  expect_identical(read_dct(f)$tables, grey$tables)
  # Anything as_image() takes is written.
  write_image(matrix(0.25, 4, 4), f)
  expect_s3_class(read_image(f), "greymap")
})

test_that("compression sets the PNG file's zlib level for one write; every level reads back the same", {
  # Ramps with a little noise, which every level but 0 compresses.
  set.seed(7)
  ramp <- as.vector(outer(1:64, 1:48, "+")) * 2
  x <- as_image(array((ramp + sample(0:3, 64 * 48 * 3, replace = TRUE)) / 255, c(64, 48, 3)))
  default <- tempfile(fileext = ".png")
  .Call("makePNGglobal", x, default, TRUE)
  sizes <- c()
  for (level in c(0, 1, 6, 9)) {
    f <- tempfile(fileext = ".png")
    write_image(x, f, compression = level)
    expect_identical(bytes_of(as.array(read_image(f))), bytes_of(as.array(x)))
    sizes[as.character(level)] <- file.size(f)
    # Level 6 is the writer's own default: the same bytes as the native call.
    if (level == 6) expect_identical(readBin(f, "raw", 1e6), readBin(default, "raw", 1e6))
  }
  expect_gt(sizes[["0"]], sizes[["1"]])
  expect_gte(sizes[["1"]], sizes[["6"]])
  # The level goes back after the write, and after a write that failed.
  f <- tempfile(fileext = ".png")
  expect_error(write_image(x, file.path(tempdir(), "no", "such", "dir.png"), compression = 0), "cannot write")
  .Call("makePNGglobal", x, f, TRUE)
  expect_identical(readBin(f, "raw", 1e6), readBin(default, "raw", 1e6))
  # JPEG and BMP files ignore it.
  jpg <- tempfile(fileext = ".jpg")
  write_image(x, jpg)
  write_image(x, f <- tempfile(fileext = ".jpg"), compression = 0)
  expect_identical(readBin(f, "raw", 1e6), readBin(jpg, "raw", 1e6))
})

test_that("an indexmap of more than 256 colours is written expanded", {
  set.seed(42)
  p <- test_index(20, 20, colours = 300)
  p$map[] <- sample.int(300, 400, replace = TRUE)
  for (ext in c(".png", ".bmp")) {
    f <- tempfile(fileext = ext)
    write_image(p, f)
    y <- read_image(f)
    expect_s3_class(y, "rgbmap")
    expect_identical(bytes_of(as.array(y)), bytes_of(as.array(p)))
  }
})

test_that("write_image() refuses bad arguments before anything is written", {
  x <- test_rgb(4, 4)
  with_marker <- function(x, marker) {
    x$marker <- marker
    x
  }
  existing <- tempfile(fileext = ".png")
  writeLines("keep me", existing)
  expect_refusals(list(
    list(quote(write_image(x, "out.gif")),
         "write_image(): cannot tell the format of 'out.gif' from its extension: use .jpg, .jpeg, .png or .bmp"),
    list(quote(write_image(x, "out")),
         "write_image(): cannot tell the format of 'out' from its extension: use .jpg, .jpeg, .png or .bmp"),
    list(quote(write_image(x, NA_character_)), "write_image(): `path` must be a file name (a single string), not NA"),
    list(quote(write_image(x, c("a.png", "b.png"))),
         "write_image(): `path` must be a file name (a single string), not a character vector of length 2"),
    list(quote(write_image(x, "a.jpg", quality = 90)),
         "write_image(): `quality` must be NULL or a number between 0 and 1, not 90"),
    list(quote(write_image(x, "a.jpg", quality = NA)),
         "write_image(): `quality` must be NULL or a number between 0 and 1, not NA"),
    list(quote(write_image(x, "a.jpg", quality = NULL)),
         "write_image(): `quality = NULL` compresses with the value's own JPEG tables, but `x` carries none; give a quality or read `x` from a JPEG file"),
    list(quote(write_image(x, "a.png", overwrite = NA)), "write_image(): `overwrite` must be TRUE or FALSE, not NA"),
    list(quote(write_image(x, "a.png", compression = 10)),
         "write_image(): `compression` must be a whole number between 0 and 9, not 10"),
    list(quote(write_image(x, "a.png", compression = 1.5)),
         "write_image(): `compression` must be a whole number between 0 and 9, not 1.5"),
    list(quote(write_image(x, "a.png", compression = NA)),
         "write_image(): `compression` must be a whole number between 0 and 9, not NA"),
    list(quote(write_image(x, "a.png", compression = c(1, 2))),
         "write_image(): `compression` must be a whole number between 0 and 9, not a numeric vector of length 2"),
    list(quote(write_image(x, "a.png", compression = "1")),
         "write_image(): `compression` must be a whole number between 0 and 9, not \"1\""),
    list(quote(write_image(with_marker(x, "no name"), "a.jpg")),
         "write_image(): `x$marker` must be NULL or a named character vector, not \"no name\""),
    list(quote(write_image(with_marker(x, c(COM = strrep("x", 70000))), "a.jpg")),
         "write_image(): `x$marker` holds a comment longer than 65533 bytes"),
    list(quote(write_image(list(1, 2), "a.png")),
         "as_image(): `x` must be a matrix, an array, a raster, a magick-image or an image value, not a list of length 2"),
    list(quote(write_image(x, existing, overwrite = FALSE)),
         sprintf("write_image(): %s already exists. Use overwrite=TRUE to replace it.", existing)),
    list(quote(write_image(x, file.path(tempdir(), "no", "such", "dir.png"))),
         sprintf("write_image(): cannot write %s: No such file or directory", file.path(tempdir(), "no", "such", "dir.png")))))
  expect_identical(readLines(existing), "keep me")
})

test_that("files that are missing, not images or damaged are refused with their name", {
  dir <- tempfile("images-")
  dir.create(dir)
  text <- file.path(dir, "notes.jpg")
  writeLines("not an image", text)
  expect_refusals(list(
    list(quote(read_image(file.path(dir, "none.png"))),
         sprintf("read_image(): cannot read '%s': no such file", file.path(dir, "none.png"))),
    list(quote(read_image(dir)), sprintf("read_image(): cannot read '%s': it is a directory", dir)),
    list(quote(read_image(text)), sprintf("read_image(): '%s' is not a JPEG, PNG or BMP file", text)),
    list(quote(read_image(fixture("bmp", "rle8.bmp"))),
         sprintf("read_image(): cannot read '%s': Bitmap is compressed, can't handle compressed Bitmaps!",
                 fixture("bmp", "rle8.bmp"))),
    list(quote(read_image(fixture("jpeg", "cmyk.jpg"))),
         sprintf("read_image(): cannot read %s: Unsupported color conversion request", fixture("jpeg", "cmyk.jpg"))),
    list(quote(read_image(1)), "read_image(): `path` must be a file name (a single string), not 1"),
    list(quote(read_image(text, fancy_upsampling = "yes")),
         "read_image(): `fancy_upsampling` must be TRUE or FALSE, not \"yes\"")))
})
