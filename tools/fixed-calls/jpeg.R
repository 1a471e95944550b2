# The JPEG codec: both readers on the fixtures, both writers into temporary
# files read back (their bytes and what they decode to; names hold paths,
# which differ from run to run, and are dropped).
jpeg_fixture <- function(name) file.path(root, "tests", "fixtures", "jpeg", name)
without_name <- function(value) value[names(value) != "name"]
written <- function(write) {
  path <- tempfile(fileext = ".jpg")
  on.exit(unlink(path))
  write(path)
  list(bytes = readBin(path, "raw", file.size(path)),
       coefficients = without_name(.Call("jpeg_read_coeff", path, FALSE)),
       pixels = without_name(.Call("jpeg_read_rgb", path, TRUE)))
}
jpeg_files <- c("base420", "base422", "grey", "progressive", "small-17x9", "slots23", "app1-zeros")

calls <- c(calls, list(
  jpeg_read_rgb = quote(lapply(jpeg_files, function(f) lapply(c(TRUE, FALSE), function(fancy)
    without_name(.Call("jpeg_read_rgb", jpeg_fixture(paste0(f, ".jpg")), fancy))))),
  jpeg_read_coeff = quote(lapply(jpeg_files, function(f) lapply(c(FALSE, TRUE), function(dequantise)
    without_name(.Call("jpeg_read_coeff", jpeg_fixture(paste0(f, ".jpg")), dequantise))))),
  jpeg_write_rgb_dct = quote({
    x <- .Call("jpeg_read_rgb", jpeg_fixture("base420.jpg"), TRUE)
    x$red <- 1.1 * x$red - 0.05
    x$marker <- c(COM = "one", APP1 = "no", COM = "two")
    g <- .Call("jpeg_read_rgb", jpeg_fixture("grey.jpg"), TRUE)
    list(written(function(p) .Call("jpeg_write_rgb_dct", x, p, 0.9, TRUE, NULL, FALSE)),
         written(function(p) .Call("jpeg_write_rgb_dct", x, p, NULL, TRUE, 2L, FALSE)),
         written(function(p) .Call("jpeg_write_rgb_dct", x, p, 0.29, TRUE, 3L, FALSE)),
         written(function(p) .Call("jpeg_write_rgb_dct", g, p, NULL, TRUE, NULL, TRUE)))
  }),
  write_jpeg_dct = quote({
    d <- .Call("jpeg_read_coeff", jpeg_fixture("small-17x9.jpg"), FALSE)
    d$Y[2, 3, 1, 1] <- d$Y[2, 3, 1, 1] + 1L
    d$marker <- c(COM = "kept", APP1 = "dropped")
    list(written(function(p) .Call("write_jpeg_dct", p, d, TRUE, FALSE)),
         written(function(p) .Call("write_jpeg_dct", p, d, TRUE, TRUE)),
         written(function(p) .Call("write_jpeg_dct", p, .Call("jpeg_read_coeff", jpeg_fixture("narrow-8x16.jpg"),
                                                              FALSE), TRUE, FALSE)))
  })))
