# The JPEG codec on a 4000 x 3000 4:2:0 photo-like file (made here with
# cjpeg at quality 90), single-threaded like every peer: the R package jpeg,
# and libjpeg-turbo's own djpeg and jpegtran run as processes. A process
# start costs a few milliseconds, shown by the "reference: system2 true" row.
dir <- Sys.getenv("QUORVEL_BENCH_DIR", tempdir())
have <- function(tool) nzchar(Sys.which(tool))
if (!have("cjpeg")) {
  message("bench: jpeg cases skipped (cjpeg not found; install libjpeg-turbo-progs)")
} else {
  W <- 4000L
  H <- 3000L
  # Photo-like: smooth shading, objects with sharp edges, texture at several
  # scales and a little sensor noise.
  x <- seq(0, 1, length.out = W)
  y <- seq(0, 1, length.out = H)
  wave <- function(fx, fy, phase) outer(sin(2 * pi * fy * y + phase), cos(2 * pi * fx * x)) +
    outer(cos(2 * pi * fy * y + phase), sin(2 * pi * fx * x))
  field <- function(terms) {
    f <- matrix(0, H, W)
    for (k in seq_len(terms)) {
      scale <- runif(1, 0.5, 60)
      f <- f + wave(scale * runif(1), scale * runif(1), runif(1, 0, 2 * pi)) / sqrt(scale)
    }
    f / sd(as.vector(f))
  }
  objects <- field(6) > 0.4
  channel <- function(base) {
    v <- base + 30 * field(12) + 45 * objects + rnorm(W * H, sd = 3)
    as.raw(pmin(pmax(round(v), 0), 255))
  }
  red <- channel(120)
  green <- channel(105)
  blue <- channel(95)
  rm(objects)
  ppm <- file.path(dir, "photo.ppm")
  photo <- file.path(dir, "photo-4000x3000-420.jpg")
  con <- file(ppm, "wb")
  writeBin(charToRaw(sprintf("P6\n%d %d\n255\n", W, H)), con)
  # Row by row, red, green and blue interleaved: the matrices are column-major.
  writeBin(as.vector(aperm(array(c(red, green, blue), c(H, W, 3)), c(3, 2, 1))), con)
  close(con)
  rm(red, green, blue)
  system2("cjpeg", c("-quality", "90", "-sample", "2x2", "-outfile", shQuote(photo), shQuote(ppm)))
  unlink(ppm)
  message(sprintf("bench: %s, %.1f MB", basename(photo), file.size(photo) / 1e6))
  null_out <- c("-outfile", "/dev/null")
  written <- file.path(dir, "written.jpg")

  # The same picture in progressive form, transcoded losslessly; OpenCV reads
  # both in bench/peers/jpeg.py.
  progressive <- file.path(dir, "photo-4000x3000-420-progressive.jpg")
  if (have("jpegtran"))
    system2("jpegtran", c("-copy", "none", "-progressive", "-outfile", shQuote(progressive), shQuote(photo)))

  bench_case("reference: system2 true", function() system2("true"))
  bench_case("jpeg_read_rgb 4000x3000 4:2:0", function() .Call("jpeg_read_rgb", photo, TRUE))
  if (requireNamespace("jpeg", quietly = TRUE))
    bench_peer("jpeg_read_rgb 4000x3000 4:2:0", "jpeg::readJPEG (limit 0.5x)", function() jpeg::readJPEG(photo))
  if (file.exists(progressive)) {
    bench_case("jpeg_read_rgb 4000x3000 4:2:0 progressive", function() .Call("jpeg_read_rgb", progressive, TRUE))
    if (requireNamespace("jpeg", quietly = TRUE))
      bench_peer("jpeg_read_rgb 4000x3000 4:2:0 progressive", "jpeg::readJPEG",
                 function() jpeg::readJPEG(progressive))
  }
  if (have("djpeg"))
    bench_peer("jpeg_read_rgb 4000x3000 4:2:0", "djpeg > /dev/null (limit 2x)",
               function() system2("djpeg", c(null_out, shQuote(photo))))

  bench_case("jpeg_read_coeff 4000x3000 4:2:0", function() .Call("jpeg_read_coeff", photo, FALSE))
  map <- .Call("jpeg_read_coeff", photo, FALSE)
  bench_case("write_jpeg_dct 4000x3000 4:2:0", function() .Call("write_jpeg_dct", written, map, TRUE, FALSE))
  if (have("jpegtran")) for (id in c("jpeg_read_coeff 4000x3000 4:2:0", "write_jpeg_dct 4000x3000 4:2:0"))
    bench_peer(id, "jpegtran -copy none (limit 1.5x)",
               function() system2("jpegtran", c("-copy", "none", null_out, shQuote(photo))))
  rm(map)

  image <- .Call("jpeg_read_rgb", photo, TRUE)
  bench_case("jpeg_write_rgb_dct q=0.9 4000x3000",
             function() .Call("jpeg_write_rgb_dct", image, written, 0.9, TRUE, NULL, FALSE))
  if (requireNamespace("jpeg", quietly = TRUE)) {
    pixels <- array(c(image$red, image$green, image$blue), c(H, W, 3))
    bench_peer("jpeg_write_rgb_dct q=0.9 4000x3000", "jpeg::writeJPEG q=0.9 (limit 1/1.2x)",
               function() jpeg::writeJPEG(pixels, written, quality = 0.9))
    rm(pixels)
  }
  rm(image)
  unlink(written)

  # Peak memory of a read, against an R process that only allocates (and
  # touches) the same doubles.
  time_v <- "/usr/bin/time"
  if (file.exists(time_v)) {
    peak_mb <- function(code) {
      out <- suppressWarnings(system2(time_v, c("-v", file.path(R.home("bin"), "Rscript"), "-e", shQuote(code)),
                                      stdout = TRUE, stderr = TRUE))
      kb <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", out, value = TRUE)))
      kb / 1024
    }
    lib <- normalizePath(getLoadedDLLs()[["Quorvel"]][["path"]])
    ours <- peak_mb(sprintf("dyn.load('%s'); x <- .Call('jpeg_read_rgb', '%s', TRUE); invisible(x$red[1])",
                            lib, photo))
    doubles <- peak_mb(sprintf(
      "dyn.load('%s'); x <- list(red = matrix(0, %d, %d), green = matrix(0, %d, %d), blue = matrix(0, %d, %d))",
      lib, H, W, H, W, H, W))
    message(sprintf(paste("bench: peak memory of jpeg_read_rgb %.0f MB; of allocating the same doubles %.0f MB;",
                          "difference %.1f MB (the decoder's batch of %d rows of RGB bytes: %.1f MB)"),
                    ours, doubles, ours - doubles, 64L, 64 * W * 3 / 2^20))
  }
}
