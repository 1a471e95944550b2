# Methods for image values: the ways back to plain R arrays and rasters, and
# short summaries.

#' Image values as arrays, matrices and rasters
#'
#' `as.array()` gives a height x width x channels array on 0..1 (1 channel for
#' a `greymap`, 3 for an `rgbmap`; an `indexmap` is expanded through its
#' palette), the form `png::writePNG()` and `jpeg::writeJPEG()` take.
#' `as.matrix()` gives the channel of a `greymap`. `as.raster()` gives a
#' [grDevices::as.raster()] raster for [plot()], [graphics::rasterImage()] or
#' `magick::image_read()`; as a display it clamps samples to 0..1 and shows
#' missing ones as black. `dim()` is c(height, width).
#'
#' @param x An image value.
#' @param ... Not used.
#' @return An array, a matrix, a raster, or an integer vector of length 2.
#' @examples
#' x <- as_image(array(runif(4 * 6 * 3), c(4, 6, 3)))
#' dim(x)
#' dim(as.array(x))
#' as.raster(x)
#' g <- as_image(matrix(runif(12), 3))
#' as.matrix(g)
#' @name image-conversions
NULL

#' @rdname image-conversions
#' @export
as.array.greymap <- function(x, ...) {
  x <- expand_palette(x)
  channels <- x[channel_names(x)]
  d <- dim(channels[[1]])
  array(as.double(unlist(channels, use.names = FALSE)), c(d, length(channels)))
}

#' @rdname image-conversions
#' @export
as.array.rgbmap <- as.array.greymap

#' @rdname image-conversions
#' @export
as.array.indexmap <- as.array.greymap

#' @rdname image-conversions
#' @export
as.matrix.greymap <- function(x, ...) {
  x <- validate_image(x, "as.matrix")
  plain_channel(x$grey)
}

#' @rdname image-conversions
#' @export
as.matrix.rgbmap <- function(x, ...) {
  quorvel_stop("as.matrix", sprintf(
    "`x` is %s with three channels; take one of them (x$red) or use as.array(x)",
    with_article(class(x)[[1]])))
}

#' @rdname image-conversions
#' @export
as.matrix.indexmap <- as.matrix.rgbmap

#' @rdname image-conversions
#' @importFrom grDevices as.raster
#' @export
as.raster.greymap <- function(x, ...) {
  a <- as.array.greymap(x)
  a[is.na(a)] <- 0
  a <- pmin(pmax(a, 0), 1)
  if (dim(a)[[3]] == 1L) a <- matrix(a, dim(a)[[1]], dim(a)[[2]])
  grDevices::as.raster(a)
}

#' @rdname image-conversions
#' @export
as.raster.rgbmap <- as.raster.greymap

#' @rdname image-conversions
#' @export
as.raster.indexmap <- as.raster.greymap

#' @rdname image-conversions
#' @export
dim.greymap <- function(x) dim(unclass(x)$grey)

#' @rdname image-conversions
#' @export
dim.rgbmap <- function(x) dim(unclass(x)$red)

#' @rdname image-conversions
#' @export
dim.indexmap <- function(x) dim(unclass(x)$map)

#' Summaries and plots of image values
#'
#' `print()` and `format()` give a short summary: class, size, channels, the
#' range of the samples (and how many are missing), the file the value came
#' from and, for values read from JPEG files, the tables and markers it
#' carries. `plot()` draws the image with square pixels and without
#' interpolation, the top row at the top.
#'
#' @param x An image value.
#' @param interpolate Smooth the pixels when drawing ([graphics::rasterImage()]).
#' @param ... `format()`, `print()`: not used. `plot()`: passed to the raster
#'   plot method (for example `main`).
#' @return `format()`: a character vector of lines. `print()`, `plot()`: `x`,
#'   invisibly.
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' x
#' plot(x)
#' @name image-summary
NULL

#' @rdname image-summary
#' @export
format.greymap <- function(x, ...) {
  kind <- class(x)[[1]]
  d <- dim(x)
  channels <- switch(kind, greymap = "1 channel (grey)", rgbmap = "3 channels (red, green, blue)",
                     indexmap = sprintf("palette of %d colours", length(x$palette$red)))
  samples <- if (kind == "indexmap") unlist(x$palette[c("red", "green", "blue")]) else
    unlist(unclass(x)[channel_names(x)], use.names = FALSE)
  lines <- c(sprintf("<%s> %d x %d pixels (height x width), %s", kind, d[[1]], d[[2]], channels),
             paste("  values:", value_range(samples)))
  if (is.character(x$name) && length(x$name) >= 1L && nzchar(x$name[[1]]))
    lines <- c(lines, paste("  file:  ", x$name[[1]]))
  c(lines, jpeg_extras(x))
}

#' @rdname image-summary
#' @export
format.rgbmap <- format.greymap

#' @rdname image-summary
#' @export
format.indexmap <- format.greymap

value_range <- function(v) {
  missing <- sum(is.na(v))
  known <- v[!is.na(v)]
  text <- if (length(known)) sprintf("%s .. %s", format(min(known), digits = 4), format(max(known), digits = 4))
    else "none"
  if (missing) text <- sprintf("%s, %d missing", text, missing)
  text
}

# The JPEG tables and markers a value carries, as summary lines.
jpeg_extras <- function(x) {
  lines <- character()
  if (is.list(x$tables) && length(x$tables))
    lines <- paste("  JPEG tables:", paste(names(x$tables), collapse = ", "))
  if (length(x$marker)) {
    counts <- table(factor(names(x$marker), unique(names(x$marker))))
    lines <- c(lines, paste("  markers:", paste(sprintf("%s (%d)", names(counts), counts), collapse = ", ")))
  }
  lines
}

#' @rdname image-summary
#' @export
print.greymap <- function(x, ...) {
  writeLines(format(x))
  invisible(x)
}

#' @rdname image-summary
#' @export
print.rgbmap <- print.greymap

#' @rdname image-summary
#' @export
print.indexmap <- print.greymap

#' @rdname image-summary
#' @importFrom graphics plot
#' @export
plot.greymap <- function(x, interpolate = FALSE, ...) {
  plot(as.raster(x), interpolate = interpolate, ...)
  invisible(x)
}

#' @rdname image-summary
#' @export
plot.rgbmap <- plot.greymap

#' @rdname image-summary
#' @export
plot.indexmap <- plot.greymap
