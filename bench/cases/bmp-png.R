# The BMP and PNG codecs on a 4000 x 3000 RGB image (smooth bands with a
# little noise, so that PNG compresses it as it would a photograph), all
# single-threaded. bench/peers/bmp-png.py times OpenCV and numpy on the same
# files and samples.
W <- 4000L
H <- 3000L
dir <- Sys.getenv("QUORVEL_BENCH_DIR")
x <- rep(seq_len(W), each = H)
y <- rep(seq_len(H), times = W)
band <- function(a, b, c) {
  v <- 0.5 + 0.3 * sin(x / a + y / b) + 0.15 * cos(y / c) + rnorm(W * H, 0, 0.02)
  matrix(round(pmin(pmax(v, 0), 1) * 255) / 255, H, W)
}
image <- structure(list(red = band(97, 211, 53), green = band(151, 83, 301), blue = band(61, 127, 89),
                        name = "bench"), class = "rgbmap")
rm(x, y)

bmp <- file.path(dir, "bench-rgb24.bmp")
png <- file.path(dir, "bench-rgb8.png")
.Call("bmp_write_rgb", image, bmp, TRUE, FALSE)
.Call("makePNGglobal", image, png, TRUE)
stopifnot(identical(.Call("bmp_read_rgb", bmp)$red, image$red), identical(.Call("png_read_rgb", png)$blue, image$blue))
# The samples for the numpy peer of the writer.
for (ch in c("red", "green", "blue")) bench_export(paste0("codec_", ch), image[[ch]])

# ---- BMP reading -------------------------------------------------------------------
bench_case("bmp_read_rgb 24-bit 4000x3000", function() .Call("bmp_read_rgb", bmp))
bench_peer("bmp_read_rgb 24-bit 4000x3000", "R readBin + as.double / 255 (limit 2x)", function() {
  as.double(readBin(bmp, "raw", file.size(bmp))) / 255
})
if (requireNamespace("magick", quietly = TRUE)) {
  magick:::magick_threads(1L)
  bench_peer("bmp_read_rgb 24-bit 4000x3000", "magick image_read + as.integer / 255 (goal 5x)", function() {
    as.integer(magick::image_data(magick::image_read(bmp), "rgb")) / 255
  })
}

# ---- BMP writing -------------------------------------------------------------------
bmp_out <- file.path(dir, "bench-out.bmp")
bench_case("bmp_write_rgb 24-bit 4000x3000", function() .Call("bmp_write_rgb", image, bmp_out, TRUE, FALSE))
# The same bytes, converted beforehand: only the one write is timed.
converted <- readBin(bmp, "raw", file.size(bmp))
raw_out <- file.path(dir, "bench-out.raw")
bench_peer("bmp_write_rgb 24-bit 4000x3000", "R one writeBin of converted bytes (limit 2x)", function() {
  writeBin(converted, raw_out)
})
rm(converted)

# ---- PNG ---------------------------------------------------------------------------
bench_case("png_read_rgb RGB 4000x3000", function() .Call("png_read_rgb", png))
png_out <- file.path(dir, "bench-out.png")
bench_case("makePNGglobal RGB 4000x3000", function() .Call("makePNGglobal", image, png_out, TRUE))
if (requireNamespace("png", quietly = TRUE)) {
  bench_peer("png_read_rgb RGB 4000x3000", "png::readPNG (goal 1.5x)", function() png::readPNG(png))
  peer_out <- file.path(dir, "bench-peer.png")
  planes <- array(c(image$red, image$green, image$blue), c(H, W, 3L))
  bench_peer("makePNGglobal RGB 4000x3000", "png::writePNG (goal 1x)", function() png::writePNG(planes, peer_out))
}
# The writer at zlib level 1, OpenCV's default, beside libpng's default 6 above;
# bench/peers/bmp-png.py times OpenCV's writer at both.
png_fast <- file.path(dir, "bench-out-level1.png")
level <- .Call("set_png_compression", 1L)
bench_case("makePNGglobal RGB 4000x3000 level 1", function() .Call("makePNGglobal", image, png_fast, TRUE))
.Call("set_png_compression", level)
if (file.exists(png_out) && file.exists(png_fast)) {
  stopifnot(identical(.Call("png_read_rgb", png_fast)$green, image$green))
  message(sprintf("bench: PNG of 4000x3000 RGB: %.1f MB at level 6, %.1f MB at level 1",
                  file.size(png_out) / 1e6, file.size(png_fast) / 1e6))
}
