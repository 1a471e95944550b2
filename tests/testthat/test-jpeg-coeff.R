# jpeg_read_coeff: the dctmap value, frequency orientation, dequantisation.
test_that("a grey file gives Y, tables, spatial.dim, name", {
  path <- jpeg_fixture("grey.jpg")
  d <- read_coeff(path)
  expect_identical(class(d), "dctmap")
  expect_identical(names(d), c("Y", "tables", "spatial.dim", "name"))
  expect_identical(typeof(d$Y), "integer")
  expect_identical(dim(d$Y), c(8L, 8L, 6L, 4L))
  expect_identical(d$spatial.dim, c(width = 48L, height = 32L))
  expect_identical(names(d$tables), "luminance")
  expect_identical(d$name, path)
})

test_that("a colour file with a comment gives seven elements, markers before name", {
  d <- read_coeff(jpeg_fixture("base420.jpg"))
  expect_identical(names(d), c("Y", "Cb", "Cr", "tables", "spatial.dim", "marker", "name"))
  expect_identical(d$marker, c(COM = "Quorvel fixture"))
  expect_identical(names(d$tables), c("luminance", "chrominance"))
  for (t in d$tables) expect_identical(dim(t), c(8L, 8L))
})

test_that("block counts are libjpeg's, without padding to whole MCUs", {
  d <- read_coeff(jpeg_fixture("small-17x9.jpg"))
  expect_identical(dim(d$Y), c(8L, 8L, 3L, 2L))
  expect_identical(dim(d$Cb), c(8L, 8L, 2L, 1L))
  expect_identical(dim(d$Cr), c(8L, 8L, 2L, 1L))
  expect_identical(d$spatial.dim, c(width = 17L, height = 9L))
  expect_identical(dim(read_coeff(jpeg_fixture("base422.jpg"))$Cb), c(8L, 8L, 3L, 4L))
  expect_identical(dim(read_coeff(jpeg_fixture("dot-1x1.jpg"))$Cr), c(8L, 8L, 1L, 1L))
})

test_that("every scan structure gives the same coefficients for the same image and tables", {
  base <- read_coeff(jpeg_fixture("base420.jpg"))
  for (f in c("progressive", "restart", "optimised")) {
    other <- read_coeff(jpeg_fixture(paste0(f, ".jpg")))
    expect_identical(other[c("Y", "Cb", "Cr", "tables", "spatial.dim")], base[c("Y", "Cb", "Cr", "tables", "spatial.dim")],
                     info = f)
  }
})

# The inverse DCT of a block whose [u + 1, v + 1] element is vertical
# frequency u and horizontal frequency v.
idct_block <- function(F) {
  C <- outer(0:7, 0:7, function(k, n) ifelse(k == 0, sqrt(1 / 8), sqrt(2 / 8)) * cos((2 * n + 1) * k * pi / 16))
  t(C) %*% F %*% C
}

test_that("blocks and tables are oriented as the image: the inverse DCT gives libjpeg's pixels", {
  d <- read_coeff(jpeg_fixture("grey.jpg"), TRUE)
  pixels <- read_pnm(jpeg_fixture("grey.fancy.pnm"))[[1]] * 255
  image <- matrix(0, 32, 48)
  for (bx in 1:6) for (by in 1:4)
    image[(by - 1) * 8 + 1:8, (bx - 1) * 8 + 1:8] <- idct_block(d$Y[, , bx, by]) + 128
  # libjpeg's integer inverse DCT differs from the exact one by rounding only.
  expect_lte(max(abs(pmin(pmax(round(image), 0), 255) - pixels)), 1)
  # The transposed reading would be far off.
  transposed <- matrix(0, 32, 48)
  for (bx in 1:6) for (by in 1:4)
    transposed[(by - 1) * 8 + 1:8, (bx - 1) * 8 + 1:8] <- idct_block(t(d$Y[, , bx, by])) + 128
  expect_gt(max(abs(transposed - pixels)), 20)
})

test_that("dequantised values are the quantised ones times the component's own table", {
  for (f in c("base420", "grey", "small-17x9")) {
    path <- jpeg_fixture(paste0(f, ".jpg"))
    q <- read_coeff(path, FALSE)
    d <- read_coeff(path, TRUE)
    expect_identical(d$Y, q$Y * as.vector(q$tables$luminance), info = f)
    if (!is.null(q$Cb)) {
      expect_identical(d$Cb, q$Cb * as.vector(q$tables$chrominance), info = f)
      expect_identical(d$Cr, q$Cr * as.vector(q$tables$chrominance), info = f)
    }
    expect_identical(d$tables, q$tables)
  }
  expect_identical(read_coeff(jpeg_fixture("grey.jpg"), NA), read_coeff(jpeg_fixture("grey.jpg"), TRUE))
  # Tables in slots 2 and 3 are not listed, but still scale their components:
  # Y uses 10 u + v + 201, the chroma 10 u + v + 301.
  q <- read_coeff(jpeg_fixture("slots23.jpg"), FALSE)
  d <- read_coeff(jpeg_fixture("slots23.jpg"), TRUE)
  expect_identical(q$tables, list())
  table <- function(offset) as.vector(outer(0:7, 0:7, function(u, v) 10L * u + v + offset))
  expect_identical(d$Y, q$Y * table(201L))
  expect_identical(d$Cr, q$Cr * table(301L))
})

test_that("a four-component file is refused", {
  expect_error(read_coeff(jpeg_fixture("cmyk.jpg")), "^too many components$")
})

test_that("the file name is read with asChar and kept as given", {
  two <- c(jpeg_fixture("grey.jpg"), "ignored")
  expect_identical(read_coeff(two)$name, two)
  expect_identical(read_coeff(two)$Y, read_coeff(jpeg_fixture("grey.jpg"))$Y)
  expect_error(read_coeff(12), "unable to open file 12", fixed = TRUE)
})
