# jpeg_read_rgb and the decoding step it shares with jpeg_read_coeff:
# libjpeg's samples, tables, markers, and libjpeg's errors as R errors.
decoded <- c("base420", "base422", "base444", "grey", "progressive", "restart", "optimised",
             "small-17x9", "dot-1x1", "narrow-8x16", "slot1")

test_that("samples equal libjpeg's own decoder output, with and without fancy upsampling", {
  for (f in decoded) {
    path <- jpeg_fixture(paste0(f, ".jpg"))
    expect_identical(pixel_channels(read_rgb(path, TRUE)), read_pnm(jpeg_fixture(paste0(f, ".fancy.pnm"))), info = f)
    expect_identical(pixel_channels(read_rgb(path, FALSE)), read_pnm(jpeg_fixture(paste0(f, ".plain.pnm"))), info = f)
  }
  # NA, like TRUE, lets libjpeg upsample smoothly.
  expect_identical(read_rgb(jpeg_fixture("base420.jpg"), NA), read_rgb(jpeg_fixture("base420.jpg"), TRUE))
})

test_that("larger images, written with streaming stores, equal libjpeg's output too", {
  for (f in c("large-1024x704", "large-1029x695")) {
    path <- jpeg_fixture(paste0(f, ".jpg"))
    for (mode in c("fancy", "plain"))
      expect_identical(pnm_md5(read_rgb(path, mode == "fancy")), readLines(jpeg_fixture(paste0(f, ".", mode, ".md5"))),
                       info = paste(f, mode))
  }
})

test_that("fancy upsampling changes only subsampled chroma", {
  fancy <- read_rgb(jpeg_fixture("base420.jpg"), TRUE)
  plain <- read_rgb(jpeg_fixture("base420.jpg"), FALSE)
  expect_identical(dim(fancy$red), dim(plain$red))
  expect_false(identical(fancy$red, plain$red))
  for (f in c("grey", "base444"))
    expect_identical(read_rgb(jpeg_fixture(paste0(f, ".jpg")), TRUE), read_rgb(jpeg_fixture(paste0(f, ".jpg")), FALSE))
})

test_that("a grey file without markers is a greymap of grey, name, tables", {
  path <- jpeg_fixture("grey.jpg")
  g <- read_rgb(path)
  expect_identical(class(g), "greymap")
  expect_identical(names(g), c("grey", "name", "tables"))
  expect_identical(g$name, path)
  expect_identical(names(g$tables), "luminance")
  expect_identical(dim(g$grey), c(32L, 48L))
  expect_true(all(g$grey * 255 == round(g$grey * 255)))
})

test_that("a colour file with a comment is an rgbmap with its tables and the marker behind name", {
  path <- jpeg_fixture("base420.jpg")
  x <- read_rgb(path)
  expect_identical(class(x), "rgbmap")
  expect_identical(names(x), c("red", "green", "blue", "name", "tables", "marker"))
  expect_identical(x$marker, c(COM = "Quorvel fixture"))
  expect_identical(names(x$tables), c("luminance", "chrominance"))
  expect_identical(x$tables, read_coeff(path)$tables)
  for (channel in x[1:3]) {
    expect_identical(dim(channel), c(32L, 48L))
    expect_identical(typeof(channel), "double")
  }
})

test_that("tables come transposed from slots 0 and 1, packed in slot order", {
  # Quality 50 leaves libjpeg's example table as it is: row = vertical frequency.
  expect_identical(read_rgb(jpeg_fixture("grey.jpg"))$tables$luminance, scaled_table(example_luminance, 50))
  # The only table of this file sits in slot 1; its entries are 10 u + v + 101.
  slot1 <- read_rgb(jpeg_fixture("slot1.jpg"))$tables
  expect_identical(names(slot1), "luminance")
  expect_identical(slot1$luminance, outer(0:7, 0:7, function(u, v) 10L * u + v + 101L))
  # Tables only in slots 2 and 3: none to list.
  none <- read_rgb(jpeg_fixture("slots23.jpg"))$tables
  expect_identical(none, list())
})

test_that("markers are captured in file order with zero bytes as spaces; APP0 is not captured", {
  app1 <- read_rgb(jpeg_fixture("app1-zeros.jpg"))$marker
  payload <- as.raw(c(charToRaw("Exif"), 0, 0, charToRaw("MM"), 0, 0x2a, 0, 0, 0, 8, 0, 0, charToRaw("Quorvel"), 0))
  payload[payload == as.raw(0)] <- charToRaw(" ")
  expect_identical(app1, c(APP1 = rawToChar(payload)))
  expect_identical(nchar(app1, "bytes"), c(APP1 = 24L))
  expect_identical(read_rgb(jpeg_fixture("empty-comment.jpg"))$marker, c(COM = ""))
  expect_null(read_rgb(jpeg_fixture("base422.jpg"))$marker)
})

test_that("beyond 20 markers the rest are skipped with one warning per file", {
  for (reader in list(read_rgb, read_coeff)) {
    warnings <- character()
    value <- withCallingHandlers(reader(jpeg_fixture("comments25.jpg")), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(warnings, "too many markers - skipped marker in jpeg file")
    expect_identical(value$marker, setNames(paste("comment", 1:20), rep("COM", 20)))
  }
})

test_that("the marker warning as an error (warn = 2) leaves nothing open", {
  before <- open_descriptors()
  old <- options(warn = 2)
  on.exit(options(old))
  for (i in 1:20) expect_error(read_rgb(jpeg_fixture("comments25.jpg")), "too many markers")
  options(old)
  expect_identical(open_descriptors(), before)
})

test_that("libjpeg's fatal errors are R errors carrying its message", {
  dir <- scratch_dir()
  empty <- file.path(dir, "empty.jpg")
  file.create(empty)
  cases <- list(
    list("not-a-jpeg.jpg", "Not a JPEG file: starts with 0x50 0x35"),
    list("precision12.jpg", "Unsupported JPEG data precision 12"),
    list("bad-dqt.jpg", "Bogus DQT index 7"),
    list("cmyk.jpg", "Unsupported color conversion request"))
  for (case in cases) {
    path <- jpeg_fixture(case[[1]])
    expect_error(read_rgb(path), paste0("cannot read ", path, ": ", case[[2]]), fixed = TRUE)
  }
  expect_error(read_rgb(empty), "Empty input file", fixed = TRUE)
  expect_error(read_coeff(empty), "Empty input file", fixed = TRUE)
  expect_error(read_coeff(jpeg_fixture("precision12.jpg")), "Unsupported JPEG data precision 12", fixed = TRUE)
  expect_error(read_rgb(file.path(dir, "missing.jpg")), paste("unable to open file", file.path(dir, "missing.jpg")),
               fixed = TRUE)
  # A directory opens but yields no data.
  expect_error(read_rgb(dir), "cannot read")
})

test_that("a marker length field below 2 is refused", {
  expect_error(read_rgb(jpeg_fixture("bad-marker-length.jpg")), "COM marker with length field 1", fixed = TRUE)
  expect_error(read_coeff(jpeg_fixture("bad-marker-length.jpg")), "COM marker with length field 1", fixed = TRUE)
})

test_that("a truncated file still decodes, with libjpeg's warning on standard error", {
  # In a child R: libjpeg writes its warning to the process's standard error.
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("dyn.load(%s)", deparse(quorvel_lib)),
               sprintf("x <- .Call('jpeg_read_rgb', %s, TRUE)", deparse(normalizePath(jpeg_fixture("truncated.jpg")))),
               "cat('decoded', dim(x$red), '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE, stderr = TRUE)
  expect_true(any(grepl("Premature end of JPEG file", out)))
  expect_true(any(grepl("decoded 32 48", out)))
})

test_that("paths are never formats, and name keeps the argument as given", {
  dir <- scratch_dir()
  odd <- file.path(dir, "a%s%n%d.jpg")
  file.copy(jpeg_fixture("grey.jpg"), odd)
  expect_identical(read_rgb(odd)$grey, read_rgb(jpeg_fixture("grey.jpg"))$grey)
  expect_error(read_rgb(paste0(odd, "x")), paste0("unable to open file ", odd, "x"), fixed = TRUE)
  two <- c(jpeg_fixture("grey.jpg"), "ignored")
  expect_identical(read_rgb(two)$name, two)
})
