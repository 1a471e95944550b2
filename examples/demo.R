# The main job: read an image, distort it reproducibly, run a coefficient
# embedding experiment, and write every result with a contact sheet.
#
#   Rscript examples/demo.R [--lib=LIBDIR] [--out=out] [IMAGE]
#
# LIBDIR is an R library folder holding the installed package (make demo
# passes build/lib, filled by R CMD INSTALL --library=build/lib .); without
# it the package comes from R's usual library paths. Without IMAGE the demo
# makes a 512 x 512 test image (zone plate, gradients, sharp edges) and writes
# it as a JPEG. IMAGE may be a JPEG, PNG or BMP file; the format is told by
# its content.
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(script_dir, "common.R"))
cli <- script_args()

die <- function(...) {
  cat(paste("demo:", ...), "\n", sep = "", file = stderr())
  quit(status = 1)
}

input <- if (length(cli$positional)) cli$positional[[1]] else ""
if (nzchar(input)) {
  if (!file.exists(input)) die("cannot read", input, "(no such file)")
  if (file.access(input, 4) != 0) die("cannot read", input, "(permission denied)")
  if (is.na(image_kind(input))) die("cannot read", input, "(not a JPEG, PNG or BMP file)")
}
out_dir <- cli$option("out", "out")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
tryCatch(quorvel_load(cli$option("lib", "")), error = function(e) die(conditionMessage(e)))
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
  img <- as_image(array(unlist(channels), c(n, n, 3)), name = "test image")
  img$marker <- c(COM = "Quorvel demo test image")
  img
}

if (!nzchar(input)) {
  input <- outfile("test-image.jpg")
  run_step("make the test image", input, write_image(test_image(), input, quality = 0.9))
} else {
  steps[1L, ] <- list("user image", input, 0)
}
kind <- image_kind(input)

# ---- 1. read -------------------------------------------------------------------------
img <- run_step(sprintf("read the %s file", toupper(kind)), input, read_image(input))
H <- dim(img)[[1]]
W <- dim(img)[[2]]
original_class <- class(img)[[1]]
if (inherits(img, "indexmap")) img <- expand_palette(img)
cat(sprintf("  class %s, %d x %d pixels, %d channel(s)\n", original_class, W, H, length(channels_of(img))))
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

# Large images are reduced and tiny ones enlarged first, so that the tour
# stays quick and every window fits; the first panel of the contact sheet says
# which.
work <- img
f <- if (max(H, W) > 1024) 1024 / max(H, W) else if (min(H, W) < 64) 64 / min(H, W) else 1
input_label <- "input"
if (f != 1) {
  size <- as.integer(round(c(H, W) * f))
  work <- scale_bicubic(img, size)
  input_label <- sprintf("input %d x %d, %s (bicubic)", W, H, if (f < 1) "reduced" else "enlarged")
  cat(sprintf("  distortions run on a %d x %d %s\n", size[2], size[1], if (f < 1) "reduction" else "enlargement"))
}
h <- dim(work)[[1]]
w <- dim(work)[[2]]

# The jittered operations draw one displacement field for all channels, so a
# seed set before the call reproduces the whole distortion.
seeded <- function(seed, expr) {
  set.seed(seed)
  expr
}
big <- round(1.25 * c(h, w))
small <- round(0.6 * c(h, w))
# A mask of 1 cancels the jitter at that output pixel, 0 leaves it whole.
disc <- outer(seq_len(big[1]), seq_len(big[2]), function(i, j)
  ((i - big[1] / 2)^2 + (j - big[2] / 2)^2 < (0.3 * min(h, w))^2) * 1)
grey_work <- as_image(Reduce(`+`, lapply(channels_of(work), function(ch) work[[ch]])) / length(channels_of(work)),
                      name = "mean of the channels")

# Each distortion with what its panel shows.
distortions <- list(
  "spline scale 1.25x, jitter sd 0.6" = list(
    run = function(seed) seeded(seed, scale_spline(work, big, degree = 3, sd = 0.6)),
    shows = "cubic spline, every sample position moved by N(0, 0.6) px"),
  "spline jitter sd 1.5 outside a disc" = list(
    run = function(seed) seeded(seed, scale_spline(work, big, degree = 3, sd = 1.5, row_mask = disc, col_mask = disc)),
    shows = "1.25x, masks of 1 in the central disc cancel the jitter there"),
  "rotate 10 deg, anisotropic jitter" = list(
    run = function(seed) seeded(seed, rotate_image(work, 10 * pi / 180, degree = 3, sd = 0.4, ratio = 3)),
    shows = "clockwise; jitter sd 0.4 and 1.2 on turned axes; outside white"),
  "median 5x5" = list(
    run = function(seed) median_filter(work, 5),
    shows = "each pixel the median of its 5 x 5 window"),
  "multistage median 7" = list(
    run = function(seed) multistage_median(work, 7, form = 0),
    shows = "median of directional medians in 7 x 7: keeps thin lines"),
  "Sobel, vertical edges" = list(
    run = function(seed) sobel_filter(grey_work, direction = 1),
    shows = "gradient across columns of the channel mean, limited at 1"),
  "bicubic 0.6x, jitter sd 0.3" = list(
    run = function(seed) seeded(seed, scale_bicubic(work, small, sd = 0.3)),
    shows = "cubic convolution, no prefilter: fine detail aliases"),
  "sinc 0.6x, 8 taps" = list(
    run = function(seed) scale_sinc(work, small, taps = 8),
    shows = "unnormalised taps sum to 0.85..1 by phase: a grid on flat areas"))

panels <- list(list(image = work, title = input_label,
                    shows = if (f == 1) "as read, before any distortion" else "the distortions start from this"))
reproducible <- logical()
for (name in names(distortions)) {
  file <- outfile(paste0(gsub("[^a-z0-9]+", "-", tolower(name)), ".png"))
  run_step(name, file, {
    a <- distortions[[name]]$run(2026L)
    b <- distortions[[name]]$run(2026L)
    reproducible[[name]] <- identical(a, b)
    a$name <- name
    panels[[length(panels) + 1L]] <- list(image = a, title = name, shows = distortions[[name]]$shows)
    write_image(clamped(a), file)
  })
}
cat(sprintf("  the same seed reproduces every distortion bit for bit: %s\n",
            if (all(reproducible)) "yes" else paste("NO:", paste(names(reproducible)[!reproducible], collapse = ", "))))

# ---- 3. transform-domain round trip -------------------------------------------------------
jpeg_in <- input
if (kind != "jpeg") {
  jpeg_in <- outfile("input.jpg")
  write_image(img, jpeg_in, quality = 0.9)
}
embedded_file <- outfile("embedded.jpg")
embedding <- run_step("LSB embedding in the DCT coefficients", embedded_file, {
  original <- read_dct(jpeg_in)
  e <- embed_lsb(original, fraction = 0.05, seed = 99L)
  write_dct(e$map, embedded_file)
  reread <- read_dct(embedded_file)
  c(check_embedding(original, e$map, reread, e$changed), list(original = original, reread = reread, changed_at = e$changed))
})
cat(sprintf("  %d of %d coefficients changed, %d survived exactly, all others unchanged: %s\n",
            embedding$changed, embedding$coefficients, embedding$survived, if (embedding$exact) "yes" else "NO"))

# ---- 4. pictures ------------------------------------------------------------------------------
sheet <- outfile("contact-sheet.png")
run_step("contact sheet", sheet, {
  panels[[length(panels) + 1L]] <- list(image = read_image(embedded_file), title = "embedded JPEG",
                                        shows = paste(if (kind != "jpeg") "input as JPEG (quality 0.9), then",
                                                      "5 % of non-zero AC LSBs flipped"))
  cols <- 3L
  rows <- ceiling(length(panels) / cols)
  grDevices::png(sheet, width = cols * 380, height = rows * 420, pointsize = 14, type = "cairo")
  par(mfrow = c(rows, cols), mar = c(0.5, 0.5, 3.2, 0.5))
  par(cex = 0.9)  # mfrow would shrink the text of four rows to two thirds
  for (p in panels) {
    r <- as.raster(clamped(p$image))
    plot.new()
    plot.window(c(0, ncol(r)), c(0, nrow(r)), asp = 1)
    rasterImage(r, 0, 0, ncol(r), nrow(r), interpolate = FALSE)
    title(sprintf("%s (%d x %d)", p$title, ncol(r), nrow(r)), cex.main = 1.1, line = 1.7)
    mtext(p$shows, side = 3, line = 0.4, cex = 0.8)
  }
  dev.off()
})

# Left: where in the 8 x 8 block the changed luminance coefficients sit, with
# a colour scale; right: the histogram of non-zero AC values before and after.
plot_file <- outfile("embedding.png")
run_step("embedding plot", plot_file, {
  comp <- coefficient_components(embedding$original)[[1]]
  idx <- embedding$changed_at[[comp]] - 1L
  counts <- table(factor(idx %% 8L, 0:7), factor((idx %/% 8L) %% 8L, 0:7))  # [u + 1, v + 1]
  grid <- matrix(as.numeric(counts), 8, 8)
  ac_values <- function(map) {
    d <- as.data.frame(map)
    d$value[d$component == comp & (d$u != 0 | d$v != 0)]
  }
  before <- ac_values(embedding$original)
  after <- ac_values(embedding$reread)
  range <- setdiff(-8:8, 0)  # the embedding leaves zeros alone
  hist_counts <- rbind(before = table(factor(before[before %in% range], range)),
                       after = table(factor(after[after %in% range], range)))

  colours <- hcl.colors(32, "viridis")
  breaks <- seq(0, max(grid, 1), length.out = length(colours) + 1L)
  grDevices::png(plot_file, width = 1250, height = 500, pointsize = 16, type = "cairo")
  layout(matrix(1:3, 1), widths = c(5, 0.9, 6.5))
  par(mar = c(5, 5, 4, 1))
  # Rows of the block (vertical frequency u) run down, as in an 8 x 8 block.
  image(0:7, 0:7, t(grid), col = colours, breaks = breaks, ylim = c(7.5, -0.5), axes = FALSE,
        xlab = "horizontal frequency v", ylab = "vertical frequency u",
        main = sprintf("changed %s coefficients by position in the block\n(%d in all; the DC term is never changed)",
                       comp, length(idx)))
  axis(1, 0:7)
  axis(2, 0:7, las = 1)
  text(col(grid) - 1, row(grid) - 1, ifelse(row(grid) == 1 & col(grid) == 1, "DC", grid),
       col = ifelse(grid > max(grid) / 2, "black", "white"), cex = 0.9)
  box()
  par(mar = c(5, 1, 4, 4.5))
  image(1, breaks[-1], matrix(breaks[-1], 1), col = colours, breaks = breaks, axes = FALSE,
        xlab = "", ylab = "", main = "count")
  axis(4, las = 1)
  box()
  par(mar = c(5, 5, 4, 1))
  barplot(hist_counts, beside = TRUE, legend.text = c("before", "after"), col = c("grey30", "grey85"),
          args.legend = list(x = "topright", bty = "n"),
          main = sprintf("%s non-zero AC values in -8..8, before and after", comp),
          xlab = "coefficient value", ylab = "coefficients")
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
