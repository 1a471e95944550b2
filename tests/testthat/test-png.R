read_png <- function(path) .Call("png_read_rgb", path)
write_png <- function(image, path, overwrite = TRUE) .Call("makePNGglobal", image, path, overwrite)

greymap <- function(g) structure(list(grey = g, name = "x"), class = "greymap")
rgbmap <- function(r, g = r, b = r) structure(list(red = r, green = g, blue = b, name = "x"), class = "rgbmap")
indexmap <- function(map, red, green = red, blue = red)
  structure(list(map = map, palette = list(red = red, green = green, blue = blue), name = "x"), class = "indexmap")

# Chunks of a PNG file: type and body of each.
png_chunks <- function(path) {
  b <- file_bytes(path)
  be <- function(at) sum(as.integer(b[at + 1:4]) * 256^(3:0))
  out <- list()
  at <- 8
  while (at < length(b)) {
    n <- be(at)
    out[[length(out) + 1]] <- list(type = rawToChar(b[at + 5:8]), body = b[at + 8 + seq_len(n)])
    at <- at + 12 + n
  }
  out
}
png_header <- function(path) {
  ihdr <- png_chunks(path)[[1]]
  stopifnot(ihdr$type == "IHDR")
  h <- as.integer(ihdr$body)
  list(width = sum(h[1:4] * 256^(3:0)), height = sum(h[5:8] * 256^(3:0)), depth = h[9], colour = h[10])
}

# ---- reading -------------------------------------------------------------------

test_that("grey files of every depth read as greymaps of their integer samples", {
  cases <- list(grey1.png = "low1", grey2.png = "low2", grey4.png = "low4", grey8.png = "grey",
                grey16.png = "grey", grey.alpha8.png = "grey", grey.alpha16.png = "grey")
  for (f in names(cases)) {
    path <- fixture("png", sub("grey.alpha", "grey-alpha", f))
    v <- read_png(path)
    expect_s3_class(v, "greymap")
    expect_named(v, c("grey", "name"))
    expect_identical(v$grey, fixture_bytes(cases[[f]]) / 255, info = f)
  }
})

test_that("colour files read as rgbmaps: 16 bits keep the high byte, alpha is dropped", {
  for (f in c("rgb8.png", "rgb16.png", "rgba8.png")) expect_rgb_fixture(read_png(fixture("png", f)), info = f)
  expect_rgb_fixture(read_png(fixture("png", "interlaced-rgb8.png")), H = 9, info = "interlaced")
})

test_that("palette files of every depth read as indexmaps, with or without tRNS", {
  for (bits in c(1, 2, 4, 8)) for (trns in c("", "-trns")) {
    f <- sprintf("palette%d%s.png", bits, trns)
    expect_index_fixture(read_png(fixture("png", f)), 2^bits, info = f)
  }
})

test_that("the name element is the argument exactly as passed", {
  path <- fixture("png", "grey8.png")
  expect_identical(read_png(c(path, "other"))$name, c(path, "other"))
})

png_refusals <- function() {
  list(
    list(fixture("png", "three-bytes.png"), "error reading file "),
    list(fixture("png", "wrong-signature.png"), " is not a valid png file"),
    list(fixture("bmp", "rgb24.bmp"), " is not a valid png file"),
    list(fixture("png", "wrong-signature-tail.png"), "error while decoding png file "),
    list(fixture("png", "truncated.png"), "error while decoding png file "),
    list(tempfile(), "unable to open file "))
}

test_that("damaged and missing files are refused with their message, naming the file", {
  for (case in png_refusals()) {
    msg <- if (startsWith(case[[2]], " ")) paste0(case[[1]], case[[2]]) else paste0(case[[2]], case[[1]])
    expect_error(suppressMessages(read_png(case[[1]])), msg, fixed = TRUE, info = case[[1]])
  }
})

test_that("1000 failing reads leave the open file descriptors as they were", {
  cases <- png_refusals()
  before <- open_descriptors()
  for (i in 1:1000) try(read_png(cases[[1 + i %% length(cases)]][[1]]), silent = TRUE)
  expect_equal(open_descriptors(), before)
})

# ---- writing -------------------------------------------------------------------

test_that("a 2 x 3 greymap becomes an 8-bit grey PNG 3 wide and 2 high, top row first", {
  path <- tempfile(fileext = ".png")
  g <- matrix(c(0, 1, 0.5, 1 / 255, 0.25, 0.75), 2, 3)
  im <- greymap(g)
  expect_identical(write_png(im, path), im)
  expect_identical(png_header(path), list(width = 3, height = 2, depth = 8L, colour = 0L))
  expect_identical(as_bytes(read_png(path)$grey), matrix(c(0, 255, 128, 1, 64, 191), 2, 3))
  # Only IHDR, IDAT and IEND.
  expect_identical(unique(vapply(png_chunks(path), `[[`, "", "type")), c("IHDR", "IDAT", "IEND"))
})

test_that("an indexmap of 4 colours is an 8-bit palette PNG with a PLTE of 4 entries", {
  path <- tempfile(fileext = ".png")
  map <- matrix(c(1L, 2L, 3L, 4L, 4L, 1L), 2, 3)
  write_png(indexmap(map, c(0, 1 / 3, 2 / 3, 1), c(1, 0, 0, 0), c(0, 0, 1, 1.5)), path)
  expect_identical(png_header(path), list(width = 3, height = 2, depth = 8L, colour = 3L))
  chunks <- png_chunks(path)
  plte <- Filter(function(ch) ch$type == "PLTE", chunks)[[1]]$body
  expect_identical(plte, as.raw(c(0, 255, 0, 85, 0, 0, 170, 0, 255, 255, 0, 127)))
  v <- read_png(path)
  expect_identical(v$map, map)
})

test_that("values are rounded without clamping, NA to 0", {
  path <- tempfile(fileext = ".png")
  write_png(rgbmap(matrix(c(1.5, -0.5, NA, 1 / 255), 1, 4)), path)
  expect_identical(as_bytes(read_png(path)$green), matrix(c(127, 129, 0, 1), 1, 4))
})

test_that("every class written reads back with the same class, samples and palette", {
  set.seed(13)
  # Up to 1030 rows: across the writer's bands and the reader's tiles.
  for (shape in list(c(1, 1), c(5, 13), c(31, 7), c(1030, 11))) {
    H <- shape[1]
    W <- shape[2]
    bytes <- function(n = 256) matrix(sample(0:(n - 1), H * W, replace = TRUE), H, W)
    path <- tempfile(fileext = ".png")
    g <- bytes() / 255
    write_png(greymap(g), path)
    expect_identical(read_png(path)$grey, g)
    r <- bytes() / 255
    gr <- bytes() / 255
    b <- bytes() / 255
    v <- read_png({write_png(rgbmap(r, gr, b), path); path})
    expect_identical(list(class(v), v$red, v$green, v$blue), list("rgbmap", r, gr, b))
    for (n in c(1, 16, 256)) {
      map <- matrix(as.integer(bytes(n) + 1), H, W)
      pal <- lapply(1:3, function(i) sample(0:255, n, replace = TRUE) / 255)
      write_png(indexmap(map, pal[[1]], pal[[2]], pal[[3]]), path)
      v <- read_png(path)
      expect_identical(v$map, map)
      expect_identical(unname(v$palette), pal)
    }
  }
})

test_that("another decoder reads our files as we wrote them", {
  skip_if_not_installed("png")
  path <- tempfile(fileext = ".png")
  set.seed(14)
  r <- matrix(sample(0:255, 35, replace = TRUE), 5, 7) / 255
  write_png(rgbmap(r, 1 - r, r / 2 + 0.25), path)
  peer <- png::readPNG(path)
  expect_equal(dim(peer), c(5L, 7L, 3L))
  mine <- read_png(path)
  expect_identical(peer[, , 1], mine$red)
  expect_identical(peer[, , 2], mine$green)
  expect_identical(peer[, , 3], mine$blue)
})

test_that("the fixtures read, written and read again keep their samples", {
  for (f in c("grey8.png", "rgb16.png", "palette4-trns.png", "palette8.png", "interlaced-rgb8.png")) {
    v <- read_png(fixture("png", f))
    path <- tempfile(fileext = ".png")
    write_png(v, path)
    expect_identical(read_png(path)[-length(v)], v[-length(v)], info = f)
  }
})

test_that("the package's level routine changes the zlib level of later writes, and refuses bad levels", {
  # Smooth ramps with a little noise: something for zlib to compress.
  set.seed(3)
  x <- test_rgb(40, 30)
  ramp <- outer(1:40, 1:30, "+") * 3
  for (ch in c("red", "green", "blue")) x[[ch]][] <- (ramp + sample(0:2, 1200, replace = TRUE)) / 255
  files <- c(default = tempfile(fileext = ".png"), none = tempfile(fileext = ".png"))
  .Call("makePNGglobal", x, files[["default"]], TRUE)
  expect_identical(.Call("set_png_compression", 0L), 6L)
  .Call("makePNGglobal", x, files[["none"]], TRUE)
  expect_identical(.Call("set_png_compression", 6), 0L)
  # Level 0 stores the rows: 40 rows of a filter byte and 90 bytes, and more.
  expect_gt(file.size(files[["none"]]), 40 * 91)
  expect_lt(file.size(files[["default"]]), file.size(files[["none"]]))
  for (f in files) expect_identical(.Call("png_read_rgb", f)$red, x$red)
  for (bad in list(-1L, 10L, NA_integer_, 2.5, "2", c(1L, 2L), NULL))
    expect_refusal(.Call("set_png_compression", bad), "PNG compression must be a whole number from 0 to 9",
                   info = deparse(bad))
  expect_identical(.Call("set_png_compression", 6L), 6L)
})

test_that("an existing file is refused unless overwrite allows it", {
  path <- tempfile(fileext = ".png")
  writeLines("keep", path)
  im <- greymap(matrix(0.5, 2, 2))
  expect_error(write_png(im, path, overwrite = FALSE),
               paste(path, "already exists. Use overwrite=TRUE to replace it."), fixed = TRUE)
  expect_identical(readLines(path), "keep")
  for (ok in list(TRUE, NA, NULL)) {
    writeLines("keep", path)
    write_png(im, path, overwrite = ok)
    expect_s3_class(read_png(path), "greymap")
  }
})

test_that("a write that fails after the overwrite check prints its line and is an R error naming the file", {
  missing_dir <- file.path(tempfile(), "x.png")
  im <- greymap(matrix(0.5, 2, 2))
  expect_output(expect_error(write_png(im, missing_dir), paste0("cannot write ", missing_dir, ": "), fixed = TRUE),
                "fopen failed! ", fixed = TRUE)
  # libpng refuses a zero-sized image and an empty palette: no file is left,
  # and an existing one keeps its bytes.
  refused <- list(greymap(matrix(0, 0, 3)), rgbmap(matrix(0, 4, 0)), indexmap(matrix(1L, 2, 2), numeric(0)))
  for (im in refused) {
    path <- tempfile(fileext = ".png")
    expect_error(write_png(im, path), paste0("cannot write ", path, ": libpng could not encode the image"),
                 fixed = TRUE)
    expect_false(file.exists(path))
    writeLines("keep", path)
    expect_error(write_png(im, path), "libpng could not encode the image")
    expect_identical(readLines(path), "keep")
    expect_identical(list.files(dirname(path), pattern = "^[.]qv-", all.files = TRUE), character(0))
  }
})

test_that("a write that fails midway is an R error and leaves the existing file as it was", {
  dir <- tempfile()
  dir.create(dir)
  path <- file.path(dir, "big.png")
  writeLines("keep", path)
  out <- run_with_file_limit(c(
    'set.seed(1); n <- 300 * 300',
    'im <- structure(list(red = matrix(runif(n), 300, 300), green = matrix(runif(n), 300, 300), blue = matrix(runif(n), 300, 300)), class = "rgbmap")',
    sprintf('r <- tryCatch(.Call("makePNGglobal", im, "%s", TRUE), error = function(e) conditionMessage(e))', path),
    'cat("result:", if (is.character(r)) r else "returned", "\\n")'), kib = 16)
  expect_match(out, paste0("result: cannot write ", path, ": File too large"), fixed = TRUE)
  expect_identical(readLines(path), "keep")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "big.png")
})

test_that("values that are not an image of a known class are refused before anything is written", {
  m <- matrix(0.5, 2, 3)
  cases <- list(
    list(NULL, "image must be a greymap, rgbmap or indexmap"),
    list(list(grey = m), "image must be a greymap, rgbmap or indexmap"),
    list(structure(list(grey = m), class = "Greymap"), "image must be a greymap, rgbmap or indexmap"),
    list(structure(list(gray = m), class = "greymap"), "image lacks element grey"),
    list(structure(m, class = "greymap"), "image lacks element grey"),
    list(greymap(matrix(1L, 2, 3)), "grey must be a numeric (double) matrix"),
    list(rgbmap(m, m, matrix(0.5, 3, 2)), "red, green and blue must have the same dimensions"),
    list(structure(list(red = m, green = m), class = "rgbmap"), "image lacks element blue"),
    list(indexmap(matrix(1L, 2, 3), (0:256) / 256), "palette has more than 256 entries"),
    list(indexmap(matrix(1L, 2, 3), c(0, 1), c(0, 1, 1)), "palette vectors red, green and blue must have the same length"),
    list(indexmap(matrix(1, 2, 3), c(0, 1)), "map must be an integer matrix"),
    list(indexmap(matrix(1L, 2, 3), c(0L, 1L)), "palette red must be a numeric (double) vector"),
    list(structure(list(map = matrix(1L, 2, 3)), class = "indexmap"), "image lacks element palette"))
  for (case in cases) {
    path <- tempfile(fileext = ".png")
    expect_error(write_png(case[[1]], path), case[[2]], fixed = TRUE, info = case[[2]])
    expect_false(file.exists(path))
  }
})

test_that("palette indices outside the palette are refused, naming the value and its place", {
  pal <- (0:3) / 3
  cases <- list(
    list(matrix(c(1L, 5L), 1, 2), "map[1, 2] is 5; this palette takes indices 1..4"),
    list(matrix(c(NA, 1L), 2, 1), "map[1, 1] is NA; this palette takes indices 1..4"),
    list(matrix(c(1L, 2L, 0L, 4L), 2, 2), "map[1, 2] is 0; this palette takes indices 1..4"),
    list(matrix(c(1L, 257L), 2, 1), "map[2, 1] is 257; this palette takes indices 1..4"))
  for (case in cases) {
    path <- tempfile(fileext = ".png")
    expect_error(write_png(indexmap(case[[1]], pal), path), case[[2]], fixed = TRUE, info = case[[2]])
    expect_false(file.exists(path))
  }
  path <- tempfile(fileext = ".png")
  write_png(indexmap(matrix(c(1L, 4L), 1, 2), pal), path)
  expect_identical(read_png(path)$map, matrix(c(1L, 4L), 1, 2))
})

test_that("debugprintpngglobal prints the record's fields", {
  read_png(fixture("png", "palette4.png"))
  lines <- capture.output(invisible(.C("debugprintpngglobal")))
  expect_identical(lines, c("png_global.dx: 13 ", "png_global.dy: 5 ", "png_global.grey: 0",
                            "png_global.palette: 1", "png_global.pal.numcol: 16 ", "png_global.pal.r[0] 7 ",
                            "png_global.pal.g[0] 100 ", "png_global.pal.b[0] 255 "))
  read_png(fixture("png", "rgb8.png"))
  expect_identical(capture.output(invisible(.C("debugprintpngglobal")))[1:4],
                   c("png_global.dx: 13 ", "png_global.dy: 5 ", "png_global.grey: 0", "png_global.palette: 0"))
})

test_that("wrong arguments give a value or an R error, never a crash", {
  m <- matrix(0.5, 3, 3)
  odd <- list(NULL, list(), list(1), "a", 1L, NA, TRUE, m, matrix(1L, 3, 3), greymap(m), rgbmap(m),
              indexmap(matrix(1L, 3, 3), c(0, 1)), structure(list(red = m), class = "rgbmap"),
              structure(list(), class = c("indexmap", "x")), structure(1, class = character(0)))
  dir <- tempfile()
  dir.create(dir)
  set.seed(8)
  outcomes <- character()
  for (rep in 1:200) {
    image <- odd[[sample(length(odd), 1)]]
    overwrite <- odd[[sample(length(odd), 1)]]
    outcomes <- c(outcomes, tryCatch({
      write_png(image, file.path(dir, sprintf("f%d.png", rep %% 5)), overwrite)
      "value"
    }, error = function(e) "error"))
    outcomes <- c(outcomes, tryCatch({
      read_png(odd[[sample(length(odd), 1)]])
      "value"
    }, error = function(e) "error"))
  }
  expect_true(all(outcomes %in% c("value", "error")))
  expect_true(any(outcomes == "value"))
})
