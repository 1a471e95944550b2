# JPEG fixtures (made by tests/fixtures/jpeg/make-fixtures) and small readers
# for what the tests compare against.
jpeg_fixture <- function(name) file.path("..", "fixtures", "jpeg", name)

# A binary PNM (P5 grey, P6 RGB, maxval 255), as djpeg writes it, as a list of
# channel matrices on the 0..1 scale.
read_pnm <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  space <- as.raw(c(0x20, 0x09, 0x0a, 0x0d))
  tokens <- character()
  i <- 1L
  while (length(tokens) < 4L) {
    while (bytes[i] %in% space) i <- i + 1L
    start <- i
    while (!(bytes[i] %in% space)) i <- i + 1L
    tokens <- c(tokens, rawToChar(bytes[start:(i - 1L)]))
  }
  stopifnot(tokens[[1]] %in% c("P5", "P6"), tokens[[4]] == "255")
  w <- as.integer(tokens[[2]])
  h <- as.integer(tokens[[3]])
  channels <- if (tokens[[1]] == "P6") 3L else 1L
  samples <- as.integer(bytes[(i + 1L):(i + w * h * channels)])
  # Samples run row by row, channels interleaved.
  lapply(seq_len(channels), function(c) {
    t(matrix(samples[seq(c, length(samples), by = channels)], w, h)) / 255
  })
}

pixel_channels <- function(value) {
  if (inherits(value, "greymap")) list(value$grey) else list(value$red, value$green, value$blue)
}

# The components' (id, h, v, table) of a JPEG file's frame header.
frame_components <- function(path) {
  bytes <- as.integer(readBin(path, "raw", file.size(path)))
  i <- 3L
  repeat {
    stopifnot(bytes[i] == 0xFF)
    marker <- bytes[i + 1L]
    length <- bytes[i + 2L] * 256L + bytes[i + 3L]
    if (marker %in% c(0xC0, 0xC1, 0xC2)) {
      n <- bytes[i + 9L]
      at <- i + 10L + 3L * (seq_len(n) - 1L)
      return(data.frame(id = bytes[at], h = bytes[at + 1L] %/% 16L, v = bytes[at + 1L] %% 16L,
                        table = bytes[at + 2L]))
    }
    i <- i + 2L + length
  }
}

# The file descriptors this R process holds.
open_descriptors <- function() sort(list.files("/proc/self/fd"))

# A directory of its own per test, so that leftovers are easy to see.
scratch_dir <- function() {
  d <- tempfile("quorvel-jpeg-")
  dir.create(d)
  d
}

read_coeff <- function(path, dequantise = FALSE) .Call("jpeg_read_coeff", path, dequantise)
read_rgb <- function(path, fancy = TRUE) .Call("jpeg_read_rgb", path, fancy)
write_coeff <- function(path, map, overwrite = TRUE, grey = FALSE) .Call("write_jpeg_dct", path, map, overwrite, grey)
write_rgb <- function(map, path, quality = 0.9, overwrite = TRUE, dct = NULL, grey = FALSE)
  .Call("jpeg_write_rgb_dct", map, path, quality, overwrite, dct, grey)

# libjpeg's example tables (natural order: row = vertical frequency) and its
# quality scaling, without forcing baseline.
example_luminance <- matrix(c(
  16, 11, 10, 16, 24, 40, 51, 61,
  12, 12, 14, 19, 26, 58, 60, 55,
  14, 13, 16, 24, 40, 57, 69, 56,
  14, 17, 22, 29, 51, 87, 80, 62,
  18, 22, 37, 56, 68, 109, 103, 77,
  24, 35, 55, 64, 81, 104, 113, 92,
  49, 64, 78, 87, 103, 121, 120, 101,
  72, 92, 95, 98, 112, 100, 103, 99), 8, 8, byrow = TRUE)
example_chrominance <- matrix(99, 8, 8)
example_chrominance[1:4, 1:4] <- matrix(c(
  17, 18, 24, 47,
  18, 21, 26, 66,
  24, 26, 56, 99,
  47, 66, 99, 99), 4, 4, byrow = TRUE)
scaled_table <- function(table, quality) {
  quality <- max(1, min(100, quality))
  scale <- if (quality < 50) 5000 %/% quality else 200 - 2 * quality
  q <- (table * scale + 50) %/% 100
  storage.mode(q) <- "integer"
  pmin(pmax(q, 1L), 32767L)
}

# The MD5 of the binary PNM that holds an image value's samples, as djpeg
# would write it.
pnm_md5 <- function(value) {
  channels <- pixel_channels(value)
  h <- nrow(channels[[1]])
  w <- ncol(channels[[1]])
  # Row by row, channels interleaved.
  samples <- aperm(array(unlist(lapply(channels, function(m) as.integer(round(m * 255)))), c(h, w, length(channels))),
                   c(3, 2, 1))
  path <- tempfile(fileext = ".pnm")
  on.exit(unlink(path))
  con <- file(path, "wb")
  writeBin(charToRaw(sprintf("%s\n%d %d\n255\n", if (length(channels) == 3) "P6" else "P5", w, h)), con)
  writeBin(as.raw(samples), con)
  close(con)
  unname(tools::md5sum(path))
}
