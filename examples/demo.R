# The main job: read an image, distort it reproducibly, run a coefficient
# embedding experiment, and write every result with a contact sheet.
#
#   Rscript examples/demo.R [--lib=build/Quorvel.so] [--out=out] [IMAGE]
#
# Without IMAGE it makes a 512 x 512 test image (zone plate, gradients, sharp
# edges) and writes it as a JPEG with the library's own writer. IMAGE may be a
# JPEG, PNG or BMP file; the format is told by its content.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[length(hit)]]) else default
}
positional <- grep("^--", args, value = TRUE, invert = TRUE)
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(script_dir, "common.R"))

die <- function(...) {
  cat(paste("demo:", ...), "\n", sep = "", file = stderr())
  quit(status = 1)
}

input <- if (length(positional)) positional[[1]] else ""
if (nzchar(input)) {
  if (!file.exists(input)) die("cannot read", input, "(no such file)")
  if (file.access(input, 4) != 0) die("cannot read", input, "(permission denied)")
  if (is.na(image_kind(input))) die("cannot read", input, "(not a JPEG, PNG or BMP file)")
}
out_dir <- option("out", "out")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
quorvel_load(option("lib", Sys.getenv("QUORVEL_LIB")))
outfile <- function(name) file.path(out_dir, name)

# ---- steps with progress and timing ----------------------------------------------
steps <- data.frame(step = character(), output = character(), seconds = numeric())
step_count <- 13L
run_step <- function(name, output, expr) {
  cat(sprintf("[%2d/%d] %s ...\n", nrow(steps) + 1L, step_count, name))
  flush(stdout())
  t <- system.time(value <- force(expr))[["elapsed"]]
  steps[nrow(steps) + 1L, ] <<- list(name, output, t)
  invisible(value)
}

# ---- the default image -------------------------------------------------------------
test_image <- function(n = 512L) {
  y <- matrix(seq_len(n) - (n + 1) / 2, n, n)
  x <- t(y)
  r2 <- x^2 + y^2
  zone <- 0.5 + 0.5 * cos(pi * r2 / (2 * n))  # reaches the sampling limit at the border
  inside <- sqrt(r2) < 0.4 * n
  red <- ifelse(inside, zone, matrix(seq(0, 1, length.out = n), n, n, byrow = TRUE))
  green <- ifelse(inside, zone, matrix(seq(0, 1, length.out = n), n, n))
  blue <- ifelse(inside, zone, (x + y + n) / (2 * n))
  # Sharp edges: a checkerboard strip at the bottom and a frame.
  strip <- seq.int(n - 47L, n)
  checker <- outer(strip, seq_len(n), function(i, j) ((i %/% 16) + (j %/% 16)) %% 2)
  frame <- c(24:27, (n - 27):(n - 24))
  channels <- lapply(list(red = red, green = green, blue = blue), function(m) {
    m[strip, ] <- checker
    m[frame, 24:(n - 24)] <- 1
    m[24:(n - 24), frame] <- 0
    m
  })
  image_value(channels, "test image")
}

if (!nzchar(input)) {
  input <- outfile("test-image.jpg")
  run_step("make the test image", input, {
    img <- test_image()
    img$marker <- c(COM = "Quorvel demo test image")
    .Call("jpeg_write_rgb_dct", img, input, 0.9, TRUE, 1L, FALSE)
  })
} else {
  steps[1L, ] <- list("user image", input, 0)
}
kind <- image_kind(input)

# ---- 1. read -------------------------------------------------------------------------
img <- run_step(sprintf("read the %s file", toupper(kind)), input, read_image(input, kind))
channels <- image_channels(img)
H <- nrow(channels[[1]])
W <- ncol(channels[[1]])
cat(sprintf("  class %s, %d x %d pixels, %d channel(s)\n", class(img), W, H, length(channels)))
if (kind == "jpeg") {
  for (t in names(img$tables)) {
    cat(sprintf("  %s quantisation table (first row): %s\n", t, paste(img$tables[[t]][1, ], collapse = " ")))
  }
  if (!is.null(img$marker)) {
    for (i in seq_along(img$marker))
      cat(sprintf("  marker %s: %s\n", names(img$marker)[i], substr(img$marker[[i]], 1, 60)))
  } else {
    cat("  no comment or application markers\n")
  }
}

# Distortions work on the 0..255 scale, where the fill value (255) and the
# mask divisor (255) of the resamplers live. Large images are reduced first,
# so that the tour stays quick.
work <- lapply(channels, function(m) m * 255)
if (max(H, W) > 1024) {
  f <- 1024 / max(H, W)
  size <- as.integer(round(c(H, W) * f))
  work <- lapply(work, function(m) .Call("scale_bicubic", m, size, 0))
  cat(sprintf("  distortions run on a %d x %d reduction\n", size[2], size[1]))
}
h <- nrow(work[[1]])
w <- ncol(work[[1]])

# Each jittered distortion resets the seed before every channel, so that all
# channels move by the same displacement field.
per_channel <- function(f, seed) lapply(work, function(m) { set.seed(seed); f(m) })
coefficients <- lapply(work, function(m) .Call("bspline_coefficients", m, 3L))
with_coefficients <- function(f, seed) {
  mapply(function(m, cm) { set.seed(seed); f(m, cm) }, work, coefficients, SIMPLIFY = FALSE)
}
disc <- outer(seq_len(round(1.25 * h)), seq_len(round(1.25 * w)), function(i, j)
  ifelse((i - 0.625 * h)^2 + (j - 0.625 * w)^2 < (0.3 * min(h, w))^2, 255, 0))
none <- matrix(0, h, w)

distortions <- list(
  "spline scale 1.25x, jitter sd 0.6" = function(seed) with_coefficients(function(m, cm)
    .Call("scale_b", m, cm, as.integer(round(1.25 * c(h, w))), 3L, 0.6), seed),
  "scale_b2, jitter damped in a disc" = function(seed) with_coefficients(function(m, cm)
    .Call("scale_b2", m, cm, as.integer(round(1.25 * c(h, w))), 3L, 1.5, disc, disc), seed),
  "rotate 10 deg, anisotropic jitter" = function(seed) with_coefficients(function(m, cm)
    .Call("rotate_3", m, cm, pi / 18, 3L, 0.4, none, none, 3), seed),
  "median 5x5" = function(seed) per_channel(function(m) .Call("median_filter", m, 5L), seed),
  "multistage median 7" = function(seed) per_channel(function(m) .Call("m_median_filter", m, 7L, 0L), seed),
  "Sobel, vertical edges" = function(seed) {
    grey <- Reduce(`+`, work) / length(work)
    list(grey = .Call("sobel_filter", grey, 1L))
  },
  "bicubic 0.6x, jitter sd 0.3" = function(seed) per_channel(function(m)
    .Call("scale_bicubic", m, as.integer(round(0.6 * c(h, w))), 0.3), seed),
  "sinc 0.6x, 8 taps" = function(seed) per_channel(function(m)
    .Call("scale_sinc", m, as.integer(round(0.6 * c(h, w))), 8L), seed))

results <- list(original = work)
reproducible <- logical()
for (name in names(distortions)) {
  file <- outfile(paste0(gsub("[^a-z0-9]+", "-", tolower(name)), ".png"))
  run_step(name, file, {
    a <- distortions[[name]](2026L)
    b <- distortions[[name]](2026L)
    reproducible[[name]] <- identical(a, b)
    results[[name]] <- a
    .Call("makePNGglobal", image_value(lapply(a, function(m) m / 255), name), file, TRUE)
  })
}
cat(sprintf("  the same seed reproduces every distortion bit for bit: %s\n",
            if (all(reproducible)) "yes" else paste("NO:", paste(names(reproducible)[!reproducible], collapse = ", "))))

# ---- 3. transform-domain round trip -------------------------------------------------------
jpeg_in <- input
if (kind != "jpeg") {
  jpeg_in <- outfile("input.jpg")
  .Call("jpeg_write_rgb_dct", image_value(channels), jpeg_in, 0.9, TRUE, 1L, length(channels) == 1L)
}
embedded_file <- outfile("embedded.jpg")
embedding <- run_step("LSB embedding in the DCT coefficients", embedded_file, {
  original <- .Call("jpeg_read_coeff", jpeg_in, FALSE)
  e <- embed_lsb(original, fraction = 0.05, seed = 99L)
  .Call("write_jpeg_dct", embedded_file, e$map, TRUE, length(coefficient_components(original)) == 1L)
  reread <- .Call("jpeg_read_coeff", embedded_file, FALSE)
  c(check_embedding(original, e$map, reread, e$changed), list(original = original, reread = reread, changed_at = e$changed))
})
cat(sprintf("  %d of %d coefficients changed, %d survived exactly, all others unchanged: %s\n",
            embedding$changed, embedding$coefficients, embedding$survived, if (embedding$exact) "yes" else "NO"))

# ---- 4. pictures ------------------------------------------------------------------------------
as_raster <- function(chs) {
  chs <- lapply(chs, function(m) pmin(pmax(m / 255, 0), 1))
  if (length(chs) == 1L) as.raster(chs[[1]]) else as.raster(array(unlist(chs), c(dim(chs[[1]]), 3)))
}
sheet <- outfile("contact-sheet.png")
run_step("contact sheet", sheet, {
  panels <- results
  panels[["embedded JPEG"]] <- lapply(image_channels(.Call("jpeg_read_rgb", embedded_file, TRUE)), function(m) m * 255)
  cols <- 3L
  rows <- ceiling(length(panels) / cols)
  grDevices::png(sheet, width = cols * 360, height = rows * 390, type = "cairo")
  par(mfrow = c(rows, cols), mar = c(0.5, 0.5, 2, 0.5))
  for (name in names(panels)) {
    r <- as_raster(panels[[name]])
    plot.new()
    plot.window(c(0, ncol(r)), c(0, nrow(r)), asp = 1)
    rasterImage(r, 0, 0, ncol(r), nrow(r), interpolate = FALSE)
    title(sprintf("%s (%d x %d)", name, ncol(r), nrow(r)), cex.main = 1)
  }
  dev.off()
})
plot_file <- outfile("embedding.png")
run_step("embedding plot", plot_file, {
  comp <- coefficient_components(embedding$original)[[1]]
  idx <- embedding$changed_at[[comp]] - 1L
  grid <- table(factor(idx %% 8L, 0:7), factor((idx %/% 8L) %% 8L, 0:7))
  ac_values <- function(a) { m <- array(TRUE, dim(a)); m[1, 1, , ] <- FALSE; a[m] }
  before <- ac_values(embedding$original[[comp]])
  after <- ac_values(embedding$reread[[comp]])
  range <- setdiff(-8:8, 0)  # the embedding leaves zeros alone
  counts <- rbind(before = table(factor(before[before %in% range], range)),
                  after = table(factor(after[after %in% range], range)))
  grDevices::png(plot_file, width = 1100, height = 480, type = "cairo")
  par(mfrow = c(1, 2))
  image(0:7, 0:7, matrix(as.numeric(grid), 8, 8), col = hcl.colors(32, "viridis"),
        xlab = "vertical frequency u", ylab = "horizontal frequency v",
        main = sprintf("changed %s coefficients by frequency (%d)", comp, length(idx)))
  barplot(counts, beside = TRUE, legend.text = c("before", "after"),
          main = sprintf("%s non-zero AC values in -8..8, before and after", comp), xlab = "coefficient value")
  dev.off()
})

# ---- 5. summary ---------------------------------------------------------------------------------
cat("\n")
width <- max(nchar(steps$step), 4L)
cat(sprintf("%-*s  %-*s  %s\n", width, "step", max(nchar(steps$output)), "output file", "seconds"))
cat(sprintf("%-*s  %-*s  %7.2f\n", width, steps$step, max(nchar(steps$output)), steps$output, steps$seconds), sep = "")
ok <- all(reproducible) && embedding$exact
cat(sprintf("\nround trip: %s; outputs in %s\n", if (embedding$exact) "every changed coefficient survived exactly" else "FAILED", out_dir))
if (!ok) quit(status = 1)
