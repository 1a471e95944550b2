# The BMP and PNG codecs: fixtures read, images written to temporary files
# and given back as the files' bytes (the paths differ from run to run).
bmp_fixture <- function(f) file.path(root, "tests", "fixtures", "bmp", f)
png_fixture <- function(f) file.path(root, "tests", "fixtures", "png", f)
written_bytes <- function(write) {
  path <- tempfile()
  write(path)
  on.exit(unlink(path))
  readBin(path, "raw", file.size(path))
}
set.seed(20261221)
codec_rgb <- structure(list(red = matrix(runif(7 * 13), 7, 13), green = matrix(runif(7 * 13), 7, 13),
                            blue = matrix(c(NA, 1.5, -0.5, runif(88)), 7, 13), name = "x"), class = "rgbmap")
codec_index <- function(n) structure(list(map = matrix(sample(1:n, 9 * 5, replace = TRUE), 9, 5),
                                          palette = list(red = runif(n), green = runif(n), blue = runif(n)),
                                          name = "x"), class = "indexmap")
codec_grey <- structure(list(grey = matrix(runif(6 * 11), 6, 11), name = "x"), class = "greymap")

calls <- c(calls, list(
  bmp_read_rgb = quote(lapply(c("rgb24.bmp", "topdown24.bmp", "os2-24.bmp", "rgb32.bmp", "rgb24-palette.bmp",
                                "palette8.bmp", "palette4.bmp", "mono1.bmp"),
                              function(f) .Call("bmp_read_rgb", bmp_fixture(f)))),
  bmp_read_rgb_truncated = quote(suppressWarnings(.Call("bmp_read_rgb", bmp_fixture("truncated24.bmp")))),
  bmp_write_rgb = quote(list(
    written_bytes(function(p) .Call("bmp_write_rgb", codec_rgb, p, TRUE, FALSE)),
    written_bytes(function(p) .Call("bmp_write_rgb", codec_index(7), p, TRUE, TRUE)),
    written_bytes(function(p) .Call("bmp_write_rgb", codec_index(200), p, TRUE, TRUE)))),
  png_read_rgb = quote(lapply(c("grey1.png", "grey2.png", "grey4.png", "grey8.png", "grey16.png", "grey-alpha8.png",
                                "grey-alpha16.png", "rgb8.png", "rgb16.png", "rgba8.png", "interlaced-rgb8.png",
                                "palette1.png", "palette2-trns.png", "palette4.png", "palette8-trns.png"),
                              function(f) .Call("png_read_rgb", png_fixture(f)))),
  makePNGglobal = quote(list(
    written_bytes(function(p) .Call("makePNGglobal", codec_grey, p, TRUE)),
    written_bytes(function(p) .Call("makePNGglobal", codec_rgb, p, TRUE)),
    written_bytes(function(p) .Call("makePNGglobal", codec_index(5), p, TRUE))))))
