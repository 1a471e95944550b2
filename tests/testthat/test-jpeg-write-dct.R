# write_jpeg_dct: round trips of coefficients and tables, inferred sampling,
# refusals before the output file is opened, and whole-or-nothing files.
coefficients_of <- function(d) d[intersect(c("Y", "Cb", "Cr", "tables", "spatial.dim"), names(d))]

colour_fixtures <- c("base420", "base422", "base444", "progressive", "restart", "optimised", "small-17x9",
                     "dot-1x1", "app1-zeros", "comments25", "narrow-8x16", "truncated")
grey_fixtures <- c("grey", "slot1")

read_quiet <- function(path) suppressWarnings(read_coeff(path))

test_that("coefficients and tables read back exactly as written", {
  dir <- scratch_dir()
  for (f in c(colour_fixtures, grey_fixtures)) {
    original <- read_quiet(jpeg_fixture(paste0(f, ".jpg")))
    target <- file.path(dir, paste0(f, ".jpg"))
    expect_identical(write_coeff(target, original, grey = f %in% grey_fixtures), original, info = f)
    expect_identical(coefficients_of(read_quiet(target)), coefficients_of(original), info = f)
  }
})

test_that("libjpeg decodes the rewritten file to the original's pixels where the sampling survives", {
  dir <- scratch_dir()
  for (f in c("base420", "base422", "base444", "progressive", "restart", "optimised", "small-17x9", "dot-1x1",
              "grey", "slot1")) {
    target <- file.path(dir, paste0(f, ".jpg"))
    write_coeff(target, read_coeff(jpeg_fixture(paste0(f, ".jpg"))), grey = f %in% grey_fixtures)
    expect_identical(pixel_channels(read_rgb(target, TRUE)), read_pnm(jpeg_fixture(paste0(f, ".fancy.pnm"))), info = f)
    expect_identical(pixel_channels(read_rgb(target, FALSE)), read_pnm(jpeg_fixture(paste0(f, ".plain.pnm"))), info = f)
  }
})

test_that("sampling factors are inferred from the block counts", {
  dir <- scratch_dir()
  target <- file.path(dir, "s.jpg")
  sampling <- function(f) {
    write_coeff(target, read_quiet(jpeg_fixture(paste0(f, ".jpg"))))
    frame_components(target)
  }
  expect_identical(sampling("base420"), data.frame(id = 0:2, h = c(2L, 1L, 1L), v = c(2L, 1L, 1L), table = c(0L, 1L, 1L)))
  expect_identical(sampling("base422")[, c("h", "v")], data.frame(h = c(2L, 1L, 1L), v = c(1L, 1L, 1L)))
  expect_identical(sampling("base444")[, c("h", "v")], data.frame(h = c(1L, 1L, 1L), v = c(1L, 1L, 1L)))
  expect_identical(sampling("small-17x9")[, c("h", "v")], data.frame(h = c(2L, 1L, 1L), v = c(2L, 1L, 1L)))
  # Eight pixels wide: one block per row in every component, so nothing
  # shows horizontal subsampling; the coefficients still survive.
  expect_identical(sampling("narrow-8x16")[, c("h", "v")], data.frame(h = c(1L, 1L, 1L), v = c(2L, 1L, 1L)))
  write_coeff(target, read_coeff(jpeg_fixture("base420.jpg")), grey = TRUE)
  expect_identical(frame_components(target), data.frame(id = 0L, h = 1L, v = 1L, table = 0L))
})

test_that("changing one AC coefficient changes exactly that one", {
  dir <- scratch_dir()
  target <- file.path(dir, "one.jpg")
  d <- read_coeff(jpeg_fixture("base420.jpg"))
  changed <- d
  changed$Y[3, 5, 4, 2] <- changed$Y[3, 5, 4, 2] + 1L
  changed$Cr[8, 8, 3, 2] <- -7L
  write_coeff(target, changed)
  back <- read_coeff(target)
  expect_identical(which(back$Y != d$Y), which(changed$Y != d$Y))
  expect_identical(length(which(back$Y != d$Y)), 1L)
  expect_identical(back$Y, changed$Y)
  expect_identical(back$Cb, d$Cb)
  expect_identical(back$Cr, changed$Cr)
})

test_that("a colour map written as grey keeps Y and the luminance table", {
  dir <- scratch_dir()
  target <- file.path(dir, "g.jpg")
  d <- read_coeff(jpeg_fixture("base420.jpg"))
  write_coeff(target, d, grey = NA)
  back <- read_coeff(target)
  expect_identical(names(back), c("Y", "tables", "spatial.dim", "marker", "name"))
  expect_identical(back$Y, d$Y)
  expect_identical(back$tables, d$tables["luminance"])
})

test_that("only COM markers are written, in order", {
  dir <- scratch_dir()
  target <- file.path(dir, "m.jpg")
  d <- read_coeff(jpeg_fixture("app1-zeros.jpg"))
  d$marker <- c(COM = "one", APP1 = "skipped", COM = "two")
  write_coeff(target, d)
  expect_identical(read_coeff(target)$marker, c(COM = "one", COM = "two"))
  d$marker <- NULL
  write_coeff(target, d)
  expect_null(read_coeff(target)$marker)
  # A marker element that is NULL holds no markers.
  d["marker"] <- list(NULL)
  expect_true("marker" %in% names(d))
  write_coeff(target, d)
  expect_null(read_coeff(target)$marker)
})

test_that("an existing file without permission is refused first and left as it was", {
  dir <- scratch_dir()
  target <- file.path(dir, "x.jpg")
  writeLines("keep me", target)
  expect_error(write_coeff(target, NULL, overwrite = FALSE),
               paste(target, "already exists. Use overwrite=TRUE to replace it."), fixed = TRUE)
  expect_identical(readLines(target), "keep me")
  expect_error(write_coeff(file.path(dir, "no", "x.jpg"), read_coeff(jpeg_fixture("grey.jpg")), grey = TRUE),
               "open outputfile failed\n", fixed = TRUE)
})

test_that("malformed maps are refused before the output file is opened", {
  dir <- scratch_dir()
  target <- file.path(dir, "x.jpg")
  writeLines("keep me", target)
  d <- unclass(read_coeff(jpeg_fixture("base420.jpg")))
  g <- unclass(read_coeff(jpeg_fixture("grey.jpg")))
  seven_y <- d
  seven_y$Y <- array(0L, c(8, 8, 7, 4))
  wide_y <- d
  wide_y$Y <- array(0L, c(8, 8, 8, 4))
  no_blocks <- g
  no_blocks$Y <- array(0L, c(8, 8, 0, 4))
  cases <- list(
    list(within(d, rm(Y)), FALSE, "map$Y is missing"),
    list(within(d, rm(Cb)), FALSE, "map$Cb is missing"),
    list(within(d, rm(Cr)), FALSE, "map$Cr is missing"),
    list(within(d, rm(spatial.dim)), FALSE, "map$spatial.dim is missing"),
    list(within(d, rm(tables)), FALSE, "map$tables is missing"),
    list(within(d, tables$luminance <- NULL), FALSE, "map$tables$luminance is missing"),
    list(within(d, tables$chrominance <- NULL), FALSE, "map$tables$chrominance is missing"),
    list(within(d, tables <- d$tables$luminance), FALSE, "map$tables must be a list"),
    list(within(d, Y <- d$Y + 0), FALSE, "map$Y must be an integer array of dim (8, 8, blocks across, blocks down)"),
    list(within(d, Cr <- d$Cr[, , , 1]), FALSE, "map$Cr must be an integer array"),
    list(within(d, Cb <- array(d$Cb, c(4, 16, 3, 2))), FALSE, "map$Cb must be an integer array"),
    list(within(d, Cb <- as.vector(d$Cb)), FALSE, "map$Cb must be an integer array"),
    list(within(d, tables$luminance <- d$tables$luminance + 0), FALSE, "map$tables$luminance must be an integer 8 x 8 table"),
    list(within(d, tables$chrominance <- 1:63), FALSE, "map$tables$chrominance must be an integer 8 x 8 table"),
    list(within(d, tables$luminance[2] <- NA), FALSE, "map$tables$luminance holds a value outside 0..65535 (or NA)"),
    list(within(d, tables$luminance[2] <- 65536L), FALSE, "map$tables$luminance holds a value outside 0..65535"),
    list(within(d, spatial.dim <- c(48, 32)), FALSE, "map$spatial.dim must be an integer vector"),
    list(within(d, spatial.dim <- 48L), FALSE, "map$spatial.dim must be an integer vector"),
    list(within(d, spatial.dim <- c(0L, 32L)), FALSE, "map$spatial.dim must hold a positive width and height"),
    list(within(d, spatial.dim <- c(48L, NA)), FALSE, "map$spatial.dim must hold a positive width and height"),
    list(no_blocks, TRUE, "map$Y holds no blocks"),
    list(seven_y, FALSE, "map$Y has 7 x 4 blocks, but a 48 x 32 image with the sampling these block counts imply needs 6 x 4"),
    list(wide_y, FALSE, "map$Y has 8 x 4 blocks"),
    list(within(d, spatial.dim <- c(width = 64L, height = 32L)), FALSE, "blocks, but a 64 x 32 image"),
    list(within(g, Y[4, 2, 2, 3] <- 1024L), TRUE, "map$Y[4, 2, 2, 3] = 1024: an AC coefficient must lie in -1023..1023"),
    list(within(d, Cr[1, 8, 1, 1] <- NA), FALSE, "map$Cr[1, 8, 1, 1] = NA: an AC coefficient"),
    list(within(g, Y[1, 1, 1, 1] <- 2048L), TRUE, "map$Y[1, 1, 1, 1] = 2048: a DC coefficient must lie within 2047 of the one coded before it (0)"),
    list(within(g, Y[1, 1, 1, 2] <- g$Y[1, 1, 6, 1] - 2048L), TRUE, "map$Y[1, 1, 1, 2]"),
    list(within(d, marker <- unname(d$marker)), FALSE, "map$marker must be a character vector with names"),
    list(within(d, marker <- list(COM = "a")), FALSE, "map$marker must be a character vector with names"),
    list(1:10, FALSE, "map$Y is missing"))
  for (case in cases) {
    expect_error(write_coeff(target, case[[1]], grey = case[[2]]), case[[3]], fixed = TRUE, info = case[[3]])
    expect_identical(readLines(target), "keep me")
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "x.jpg")
})

test_that("DC terms are checked in libjpeg's coding order", {
  dir <- scratch_dir()
  target <- file.path(dir, "dc.jpg")
  d <- read_coeff(jpeg_fixture("base420.jpg"))
  # 4:2:0 codes Y MCU by MCU: blocks (1,1), (2,1), (1,2), (2,2), then (3,1).
  # Block (1,2) may differ from (2,1) by 2047, though not from (1,1).
  d$Y[1, 1, , ] <- 0L
  d$Y[1, 1, 2, 1] <- 1000L
  d$Y[1, 1, 1, 2] <- 1000L + 2047L
  d$Y[1, 1, 2, 2] <- 1000L
  write_coeff(target, d)
  expect_identical(read_coeff(target)$Y, d$Y)
  d$Y[1, 1, 2, 2] <- 999L
  expect_error(write_coeff(target, d), "map$Y[1, 1, 2, 2] = 999: a DC coefficient must lie within 2047 of the one coded before it (3047)",
               fixed = TRUE)
})

test_that("libjpeg's errors while writing leave an existing file as it was and no temporary file", {
  dir <- scratch_dir()
  target <- file.path(dir, "x.jpg")
  writeLines("keep me", target)
  d <- read_coeff(jpeg_fixture("base420.jpg"))
  d$marker <- c(COM = strrep("y", 70000))
  expect_error(write_coeff(target, d), paste0("cannot write ", target, ": Bogus marker length"), fixed = TRUE)
  # Block counts that imply a horizontal sampling factor of 5.
  five <- list(Y = array(0L, c(8, 8, 10, 1)), Cb = array(0L, c(8, 8, 2, 1)), Cr = array(0L, c(8, 8, 2, 1)),
               tables = d$tables, spatial.dim = c(80L, 8L))
  expect_error(write_coeff(target, five), paste0("cannot write ", target, ": Bogus sampling factors"), fixed = TRUE)
  expect_identical(readLines(target), "keep me")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "x.jpg")
})
