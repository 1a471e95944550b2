read_bmp <- function(path) .Call("bmp_read_rgb", path)
write_bmp <- function(image, path, overwrite = TRUE, indexed = FALSE)
  .Call("bmp_write_rgb", image, path, overwrite, indexed)

rgbmap <- function(r, g = r, b = r) structure(list(red = r, green = g, blue = b, name = "x"), class = "rgbmap")
indexmap <- function(map, red, green = red, blue = red)
  structure(list(map = map, palette = list(red = red, green = green, blue = blue), name = "x"), class = "indexmap")
random_bytes <- function(H, W, n = 256) matrix(sample(0:(n - 1), H * W, replace = TRUE), H, W)

# ---- reading -------------------------------------------------------------------

test_that("true-colour files of every layout read as the fixture's rgbmap", {
  for (f in c("rgb24.bmp", "topdown24.bmp", "os2-24.bmp", "rgb32.bmp", "rgb24-palette.bmp", "rgb24-gap.bmp"))
    expect_rgb_fixture(read_bmp(fixture("bmp", f)), info = f)
})

test_that("palette files read as indexmaps with their palette", {
  expect_index_fixture(read_bmp(fixture("bmp", "palette8.bmp")), 256)
  # ImageMagick orders the 16 colours its own way: the colours must match.
  p4 <- read_bmp(fixture("bmp", "palette4.bmp"))
  expect_index_fixture(p4, 16, exact = FALSE)
  expect_length(p4$palette$red, 16)
  mono <- read_bmp(fixture("bmp", "mono1.bmp"))
  expect_s3_class(mono, "indexmap")
  expect_identical(mono$palette, list(red = c(0, 1), green = c(0, 1), blue = c(0, 1)))
  expect_identical(mono$map, matrix(as.integer(fixture_bytes("low1") + 1), 5, 13))
})

test_that("the rows are read from the header's data offset, after a gap or a short OS/2 palette", {
  expect_index_fixture(read_bmp(fixture("bmp", "palette8-gap.bmp")), 256)
  # OS/2: 8 bits per pixel, but only the 16 colours used are stored.
  os2 <- read_bmp(fixture("bmp", "os2-palette8.bmp"))
  expect_index_fixture(os2, 16)
  expect_length(os2$palette$red, 16)
  # A palette declared over the pixel data does not move the rows either.
  expect_rgb_fixture(read_bmp(patched_copy(fixture("bmp", "rgb24.bmp"), 46, le32(3))))
})

test_that("pixel data starting at the very end of the file reads as missing samples", {
  rgb24 <- fixture("bmp", "rgb24.bmp")
  at_end <- patched_copy(rgb24, 10, le32(file.size(rgb24)))
  expect_warning(v <- read_bmp(at_end), "ends early")
  expect_identical(v$red, matrix(1, 5, 13))
})

test_that("an indexed file that counts no colours has 2^bits of them", {
  # colours used (offset 46) set to 0 in the 8-bit fixture: still its 256 entries.
  expect_index_fixture(read_bmp(patched_copy(fixture("bmp", "palette8.bmp"), 46, le32(0))), 256)
})

test_that("the name element is the argument exactly as passed", {
  path <- fixture("bmp", "rgb24.bmp")
  expect_identical(read_bmp(c(path, "other"))$name, c(path, "other"))
})

test_that("a file cut inside its rows keeps 255 for the missing bytes and warns, naming the file", {
  path <- fixture("bmp", "truncated24.bmp")
  expect_warning(v <- read_bmp(path), paste0("BMP file ", path, " ends early"), fixed = TRUE)
  # Stored rows 0 and 1 (image rows 5 and 4) are whole; stored row 2 (image
  # row 3) holds 17 bytes: five pixels, then blue and green of the sixth.
  for (ch in c("red", "green", "blue")) {
    want <- fixture_bytes(ch)
    want[1:2, ] <- 255
    want[3, 6:13] <- 255
    if (ch != "red") want[3, 6] <- fixture_bytes(ch)[3, 6]
    expect_identical(as_bytes(v[[ch]]), want, info = ch)
  }
})

test_that("a missing final padding leaves the image whole: no warning", {
  whole <- fixture("bmp", "rgb24.bmp")
  cut <- patched_copy(whole, integer(0), integer(0), keep = file.size(whole) - 1)
  expect_no_warning(v <- read_bmp(cut))
  expect_rgb_fixture(v)
})

test_that("the truncation warning as an error leaks nothing", {
  path <- fixture("bmp", "truncated24.bmp")
  before <- open_descriptors()
  old <- options(warn = 2)
  on.exit(options(old))
  for (i in 1:50) expect_error(read_bmp(path), "ends early")
  expect_equal(open_descriptors(), before)
})

bmp_refusals <- function() {
  rgb24 <- fixture("bmp", "rgb24.bmp")
  list(
    list(fixture("bmp", "rle8.bmp"), "Bitmap is compressed, can't handle compressed Bitmaps!"),
    list(patched_copy(rgb24, 30, le32(3)), "Bitmap is compressed, can't handle compressed Bitmaps!"),
    list(fixture("bmp", "v4.bmp"), "unknown type of Bitmap - Neither a Windows nor OS/2 Bitmap!"),
    list(fixture("bmp", "v5.bmp"), "unknown type of Bitmap - Neither a Windows nor OS/2 Bitmap!"),
    list(fixture("bmp", "rgb16.bmp"), "has 16 bits per pixel; only 1, 4, 8, 24 and 32 bits can be read"),
    list(fixture("png", "rgb8.png"), "is not a BMP file"),
    list(patched_copy(rgb24, 6, 1), "is not a BMP file"),
    list(patched_copy(rgb24, integer(0), integer(0), keep = 8), "is not a BMP file"),
    list(patched_copy(rgb24, integer(0), integer(0), keep = 25), "ends inside its header"),
    list(patched_copy(rgb24, integer(0), integer(0), keep = 50), "ends inside its header"),
    list(patched_copy(rgb24, 18, le32(-13)), "has a negative width"),
    list(patched_copy(rgb24, 22, le32(-2^31)), "has an invalid height"),
    list(patched_copy(rgb24, 46, le32(257)), "declares 257 palette entries; 0 to 256 can be read"),
    list(patched_copy(rgb24, 46, le32(-1)), "declares -1 palette entries"),
    list(patched_copy(rgb24, 18, c(le32(2^31 - 1), le32(2^31 - 1))), "far more than its 254 bytes can hold"),
    list(patched_copy(rgb24, 18, c(le32(100000), le32(100000))), "declares 100000 x 100000 pixels"),
    list(patched_copy(rgb24, 10, le32(0)), "has an invalid pixel data offset"),
    list(patched_copy(rgb24, 10, le32(53)), "has an invalid pixel data offset"),
    list(patched_copy(rgb24, 10, le32(255)), "has an invalid pixel data offset"),
    list(patched_copy(rgb24, 10, le32(2^32 - 1)), "has an invalid pixel data offset"),
    list(patched_copy(fixture("bmp", "os2-24.bmp"), 10, le32(25)), "has an invalid pixel data offset"),
    list(tempfile(), "unable to open file"))
}

test_that("files outside the readable set are refused with their message", {
  for (case in bmp_refusals()) expect_error(read_bmp(case[[1]]), case[[2]], fixed = TRUE, info = case[[1]])
})

test_that("the checks run in their order: the first failing one is reported", {
  rgb24 <- fixture("bmp", "rgb24.bmp")
  # Nonzero reserved field and compression: the reserved field comes first.
  both <- patched_copy(patched_copy(rgb24, 6, 1), 30, le32(1))
  expect_error(read_bmp(both), "is not a BMP file")
  # Header size 108 with a compression value: the header size decides.
  expect_error(read_bmp(patched_copy(rgb24, 14, le32(108))), "unknown type of Bitmap")
})

test_that("1000 failing reads leave the open file descriptors as they were", {
  cases <- bmp_refusals()
  before <- open_descriptors()
  for (i in 1:1000) try(read_bmp(cases[[1 + i %% length(cases)]][[1]]), silent = TRUE)
  expect_equal(open_descriptors(), before)
})

test_that("a file of width or height 0 reads as empty matrices", {
  for (shape in list(c(5, 0), c(0, 4))) {
    path <- tempfile(fileext = ".bmp")
    write_bmp(rgbmap(matrix(0, shape[1], shape[2])), path)
    v <- read_bmp(path)
    expect_identical(dim(v$red), as.integer(shape))
  }
})

# ---- writing -------------------------------------------------------------------

test_that("a 1 x 1 rgbmap is 54 header bytes and one padded row", {
  path <- tempfile(fileext = ".bmp")
  expect_identical(write_bmp(rgbmap(matrix(1), matrix(0.5), matrix(0)), path), path)
  b <- file_bytes(path)
  expect_length(b, 58)
  expect_identical(b[1:2], charToRaw("BM"))
  expect_equal(c(read_le(b, 2, 4), read_le(b, 6, 4), read_le(b, 10, 4), read_le(b, 14, 4)), c(58, 0, 54, 40))
  expect_equal(c(read_le(b, 18, 4), read_le(b, 22, 4), read_le(b, 26, 2), read_le(b, 28, 2)), c(1, 1, 1, 24))
  expect_equal(sapply(c(30, 34, 38, 42, 46, 50), read_le, bytes = b, n = 4), rep(0, 6))
  expect_identical(b[55:58], as.raw(c(0, 128, 255, 0)))  # blue, green, red, padding
})

test_that("a 3 x 3 indexmap with 2 colours is 4-bit with half-filled bytes and padding", {
  path <- tempfile(fileext = ".bmp")
  map <- matrix(c(1L, 2L, 1L, 2L, 2L, 1L, 1L, 1L, 2L), 3, 3)
  write_bmp(indexmap(map, c(0, 1), c(1, 0), c(0.5, 0.25)), path, indexed = TRUE)
  b <- file_bytes(path)
  expect_length(b, 74)
  expect_equal(c(read_le(b, 2, 4), read_le(b, 10, 4), read_le(b, 28, 2), read_le(b, 46, 4)), c(74, 62, 4, 2))
  expect_identical(b[55:62], as.raw(c(128, 255, 0, 0, 64, 0, 255, 0)))
  # Bottom row first: rows (1 1 2), (2 2 1), (1 2 1), as indices - 1.
  expect_identical(b[63:74], as.raw(c(0x00, 0x10, 0, 0, 0x11, 0x00, 0, 0, 0x01, 0x00, 0, 0)))
})

test_that("up to 16 colours are written with 4 bits, more with 8", {
  for (n in c(1, 2, 16, 17, 256)) {
    path <- tempfile(fileext = ".bmp")
    map <- matrix(as.integer(rep_len(1:n, 35)), 5, 7)
    pal <- (0:(n - 1)) / 255
    write_bmp(indexmap(map, pal, rev(pal), pal), path, indexed = TRUE)
    expect_equal(read_le(file_bytes(path), 28, 2), if (n <= 16) 4 else 8, info = n)
    v <- read_bmp(path)
    expect_identical(v$map, map, info = n)
    expect_identical(v$palette, list(red = pal, green = rev(pal), blue = pal), info = n)
  }
})

test_that("indexed = NA writes the palette form, FALSE the true-colour form", {
  im <- indexmap(matrix(1:4, 2, 2), (0:3) / 3)
  path <- tempfile(fileext = ".bmp")
  write_bmp(im, path, indexed = NA)
  expect_s3_class(read_bmp(path), "indexmap")
  unlink(path)
  expect_error(write_bmp(im, path, indexed = FALSE), "image lacks element red")
  expect_false(file.exists(path))
})

test_that("values are rounded without clamping, NA to 0", {
  path <- tempfile(fileext = ".bmp")
  write_bmp(rgbmap(matrix(c(1.5, -0.5, NA, 1 / 255), 1, 4)), path)
  expect_identical(as_bytes(read_bmp(path)$red), matrix(c(127, 129, 0, 1), 1, 4))
})

test_that("every class written reads back with the same samples and palette", {
  set.seed(12)
  # Up to 1030 rows: across the writer's bands and the reader's tiles.
  for (shape in list(c(1, 1), c(5, 13), c(7, 3), c(2, 5), c(40, 33), c(1030, 9))) {
    H <- shape[1]
    W <- shape[2]
    path <- tempfile(fileext = ".bmp")
    r <- random_bytes(H, W) / 255
    g <- random_bytes(H, W) / 255
    b <- random_bytes(H, W) / 255
    write_bmp(rgbmap(r, g, b), path)
    v <- read_bmp(path)
    expect_identical(list(v$red, v$green, v$blue), list(r, g, b))
    for (n in c(3, 16, 200)) {
      map <- matrix(as.integer(random_bytes(H, W, n) + 1), H, W)
      pal <- lapply(1:3, function(i) sample(0:255, n, replace = TRUE) / 255)
      write_bmp(indexmap(map, pal[[1]], pal[[2]], pal[[3]]), path, indexed = TRUE)
      v <- read_bmp(path)
      expect_identical(v$map, map)
      expect_identical(unname(v$palette), pal)
    }
  }
})

test_that("a file read and written again is the same file", {
  for (f in c("rgb24.bmp", "palette8.bmp", "palette4.bmp")) {
    v <- read_bmp(fixture("bmp", f))
    path <- tempfile(fileext = ".bmp")
    write_bmp(v, path, indexed = inherits(v, "indexmap"))
    expect_identical(read_bmp(path)[1:2], v[1:2], info = f)
  }
  # Our own files: byte for byte, headers included.
  path <- tempfile(fileext = ".bmp")
  again <- tempfile(fileext = ".bmp")
  write_bmp(read_bmp(fixture("bmp", "palette8.bmp")), path, indexed = TRUE)
  write_bmp(read_bmp(path), again, indexed = TRUE)
  expect_identical(file_bytes(again), file_bytes(path))
})

test_that("map values beyond the palette are written and read back unchanged", {
  path <- tempfile(fileext = ".bmp")
  map <- matrix(c(1L, 200L, 256L, 20L), 2, 2)
  write_bmp(indexmap(map, (0:19) / 19), path, indexed = TRUE)
  v <- read_bmp(path)
  expect_identical(v$map, map)
  expect_length(v$palette$red, 20)
})

test_that("palette indices the file cannot store are refused, naming the value and its place", {
  pal4 <- (0:3) / 3
  pal20 <- (0:19) / 19
  cases <- list(
    list(matrix(c(1L, 0L), 1, 2), pal4, "map[1, 2] is 0; a 4-bit BMP file stores indices 1..16"),
    list(matrix(c(1L, 2L, -5L, 1L), 2, 2), pal4, "map[1, 2] is -5; a 4-bit BMP file stores indices 1..16"),
    list(matrix(c(17L, 1L), 1, 2), pal4, "map[1, 1] is 17; a 4-bit BMP file stores indices 1..16"),
    list(matrix(c(1L, NA), 2, 1), pal20, "map[2, 1] is NA; an 8-bit BMP file stores indices 1..256"),
    list(matrix(c(1L, 2L, 3L, 300L), 2, 2), pal20, "map[2, 2] is 300; an 8-bit BMP file stores indices 1..256"))
  for (case in cases) {
    path <- tempfile(fileext = ".bmp")
    expect_error(write_bmp(indexmap(case[[1]], case[[2]]), path, indexed = TRUE), case[[3]], fixed = TRUE,
                 info = case[[3]])
    expect_false(file.exists(path))
  }
  # Past the palette but within what the depth stores: written as it is.
  path <- tempfile(fileext = ".bmp")
  write_bmp(indexmap(matrix(c(1L, 16L), 1, 2), pal4), path, indexed = TRUE)
  expect_identical(read_bmp(path)$map, matrix(c(1L, 16L), 1, 2))
})

test_that("the documented refusals come in their order, before any file is made", {
  path <- tempfile(fileext = ".bmp")
  im <- rgbmap(matrix(0.5, 2, 2))
  expect_error(write_bmp(NULL, NULL), "rgbmap or greymap required", fixed = TRUE)
  expect_error(write_bmp(im, NULL), "filename required", fixed = TRUE)
  writeLines("keep", path)
  expect_error(write_bmp(NULL, path, overwrite = FALSE), "rgbmap or greymap required")
  expect_error(write_bmp(im, path, overwrite = FALSE),
               paste(path, "already exists. Use overwrite=TRUE to replace it."), fixed = TRUE)
  expect_identical(readLines(path), "keep")
  missing_dir <- file.path(tempfile(), "x.bmp")
  expect_error(write_bmp(im, missing_dir), paste("unable to create file", missing_dir), fixed = TRUE)
})

test_that("images lacking what their form needs are refused before the file is created", {
  m <- matrix(0.5, 2, 3)
  pal <- c(0, 0.5)
  cases <- list(
    list(structure(list(grey = m), class = "greymap"), FALSE, "image lacks element red"),
    list(list(red = m, green = m), FALSE, "image lacks element blue"),
    list(rgbmap(matrix(1L, 2, 3)), FALSE, "red must be a numeric (double) matrix"),
    list(rgbmap(as.vector(m)), FALSE, "red must be a numeric (double) matrix"),
    list(rgbmap(m, m, matrix(0.5, 3, 2)), FALSE, "red, green and blue must have the same dimensions"),
    list(m, FALSE, "image must be an rgbmap or indexmap list"),
    list(rgbmap(m), TRUE, "image lacks element palette"),
    list(indexmap(matrix(1L, 2, 3), numeric(0)), TRUE, "palette must not be empty"),
    list(indexmap(matrix(1L, 2, 3), (0:256) / 256), TRUE, "palette has more than 256 entries"),
    list(indexmap(matrix(1L, 2, 3), pal, c(0, 0.5, 1)), TRUE, "palette vectors red, green and blue must have the same length"),
    list(indexmap(matrix(1L, 2, 3), c(0L, 1L)), TRUE, "palette red must be a numeric (double) vector"),
    list(indexmap(matrix(1, 2, 3), pal), TRUE, "map must be an integer matrix"),
    list(structure(list(map = matrix(1L, 2, 3), palette = pal), class = "indexmap"), TRUE,
         "palette must be a list of red, green and blue"))
  for (case in cases) {
    path <- tempfile(fileext = ".bmp")
    expect_error(write_bmp(case[[1]], path, indexed = case[[2]]), case[[3]], fixed = TRUE, info = case[[3]])
    expect_false(file.exists(path))
    # An existing file stays as it was.
    writeLines("keep", path)
    expect_error(write_bmp(case[[1]], path, indexed = case[[2]]), case[[3]], fixed = TRUE)
    expect_identical(readLines(path), "keep")
  }
})

test_that("a write that fails midway is an R error and leaves the existing file as it was", {
  skip_on_os("windows")
  dir <- tempfile()
  dir.create(dir)
  path <- file.path(dir, "big.bmp")
  writeLines("keep", path)
  out <- run_with_file_limit(c(
    sprintf('im <- structure(list(red = matrix(0.5, 100, 100), green = matrix(0.5, 100, 100), blue = matrix(0.5, 100, 100)), class = "rgbmap")'),
    sprintf('r <- tryCatch(.Call("bmp_write_rgb", im, "%s", TRUE, FALSE), error = function(e) conditionMessage(e))', path),
    'cat("result:", r, "\\n")'), kib = 8)
  expect_match(out, paste0("result: cannot write ", path, ": File too large"), fixed = TRUE)
  expect_identical(readLines(path), "keep")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "big.bmp")
})

test_that("wrong arguments give a value or an R error, never a crash", {
  m <- matrix(0.5, 3, 3)
  odd <- list(NULL, list(), list(1), "a", 1L, NA, TRUE, FALSE, m, matrix(1L, 3, 3), rgbmap(m),
              indexmap(matrix(1L, 3, 3), c(0, 1)), structure(list(red = m), class = "rgbmap"))
  dir <- tempfile()
  dir.create(dir)
  set.seed(7)
  outcomes <- character()
  for (rep in 1:200) {
    args <- lapply(1:4, function(i) odd[[sample(length(odd), 1)]])
    args[[2]] <- file.path(dir, sprintf("f%d.bmp", rep %% 5))
    outcomes <- c(outcomes, tryCatch({
      do.call(.Call, c(list("bmp_write_rgb"), args))
      "value"
    }, error = function(e) "error"))
    outcomes <- c(outcomes, tryCatch({
      read_bmp(odd[[sample(length(odd), 1)]])
      "value"
    }, error = function(e) "error"))
  }
  expect_true(all(outcomes %in% c("value", "error")))
  expect_true(any(outcomes == "value"))
})
