# The BMP and PNG fixtures and the formulas that made their samples
# (tests/fixtures/make-fixtures-bmp-png): x = column, y = row from the top,
# both from 0. Results are sample bytes as H x W matrices.
fixture <- function(...) file.path("..", "fixtures", ...)

pixel_grid <- function(W, H) list(x = matrix(rep(0:(W - 1), each = H), H, W),
                                  y = matrix(rep(0:(H - 1), times = W), H, W))
fixture_bytes <- function(channel, W = 13, H = 5, n = 256) {
  g <- pixel_grid(W, H)
  x <- g$x
  y <- g$y
  switch(channel,
    red = (20 * x + 45 * y + 1) %% 256,
    green = (7 * x + 61 * y + 90) %% 256,
    blue = (3 * x^2 + 29 * y + 200) %% 256,
    grey = (19 * x + 47 * y + 3) %% 256,
    low1 = (x + 3 * y) %% 2,
    low2 = (x + 3 * y) %% 4,
    low4 = (x + 3 * y) %% 16,
    index = (3 * x + 5 * y) %% n,
    stop("unknown channel ", channel))
}
fixture_palette <- function(n) {
  k <- 0:(n - 1)
  list(red = (53 * k + 7) %% 256, green = (29 * k + 100) %% 256, blue = (255 - 11 * k) %% 256)
}

# Sample bytes of a channel value (exact: every value read is b / 255).
as_bytes <- function(v) {
  b <- round(v * 255)
  stopifnot(identical(b / 255, v))
  b
}

expect_rgb_fixture <- function(value, W = 13, H = 5, info = NULL) {
  expect_s3_class(value, "rgbmap")
  expect_named(value, c("red", "green", "blue", "name"))
  for (ch in c("red", "green", "blue"))
    expect_identical(value[[ch]], fixture_bytes(ch, W, H) / 255, info = paste(info, ch))
}

# An indexed value whose pixels have the colours of the fixture palette. With
# `exact` the palette order and length are the fixture's own too.
expect_index_fixture <- function(value, n, exact = TRUE, info = NULL) {
  expect_s3_class(value, "indexmap")
  expect_named(value, c("map", "palette", "name"))
  expect_named(value$palette, c("red", "green", "blue"))
  expect_type(value$map, "integer")
  want <- fixture_palette(n)
  index <- fixture_bytes("index", n = n)
  for (ch in c("red", "green", "blue")) {
    got <- as_bytes(value$palette[[ch]])[value$map]
    expect_identical(got, want[[ch]][index + 1], info = paste(info, ch))
  }
  if (exact) {
    expect_identical(value$map, matrix(as.integer(index + 1), 5, 13), info = info)
    expect_identical(lapply(value$palette, as_bytes), want, info = info)
  }
}

open_descriptors <- function() length(list.files("/proc/self/fd"))

# Bytes of a file, and a copy of it with some bytes replaced (offsets from 0).
file_bytes <- function(path) readBin(path, "raw", file.size(path))
patched_copy <- function(path, at, bytes, keep = NULL) {
  b <- file_bytes(path)
  if (length(at)) b[at + seq_along(bytes)] <- as.raw(bytes)
  if (!is.null(keep)) b <- b[seq_len(keep)]
  out <- tempfile(fileext = paste0(".", tools::file_ext(path)))
  writeBin(b, out)
  out
}
le32 <- function(v) {
  v <- as.numeric(v) %% 2^32
  as.raw(floor(v / 256^(0:3)) %% 256)
}
read_le <- function(bytes, at, n) sum(as.integer(bytes[at + seq_len(n)]) * 256^(0:(n - 1)))

# Runs `code` (R source text) in a separate R process whose files may not grow
# beyond `kib` KiB; writes past it fail with EFBIG instead of killing it.
run_with_file_limit <- function(code, kib) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf('dyn.load("%s")', quorvel_lib), code), script)
  out <- system2("bash", c("-c", shQuote(sprintf("trap '' XFSZ; ulimit -f %d; exec '%s' --vanilla '%s' 2>&1",
                                                 kib, file.path(R.home("bin"), "Rscript"), script))),
                 stdout = TRUE)
  paste(out, collapse = "\n")
}
