# Image values and conversions to and from what other R packages use.

#' Image values
#'
#' Quorvel keeps an image as a list with a class: a `greymap` holds one channel
#' matrix `grey`, an `rgbmap` the matrices `red`, `green` and `blue`, an
#' `indexmap` an integer matrix `map` of 1-based indices into `palette`, a list
#' of the vectors `red`, `green` and `blue`. Every value also holds `name`, the
#' file it was read from. Matrix rows are image rows (top row first), columns
#' are image columns; samples lie in 0..1 (a file byte b is b / 255). Values
#' read from JPEG files also keep the file's quantisation `tables` and its
#' comment and application markers (`marker`).
#'
#' `is_image()` tells whether `x` is such a value. `expand_palette()` turns an
#' `indexmap` into the `rgbmap` it shows (other values come back unchanged).
#'
#' @param x An R value.
#' @return `is_image()`: `TRUE` or `FALSE`. `expand_palette()`: an `rgbmap`.
#' @seealso [as_image()] to make image values, [read_image()] to read them.
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' is_image(x)
#' is_image(matrix(0, 2, 2))
#'
#' p <- structure(list(map = matrix(c(1L, 2L, 2L, 1L), 2),
#'                     palette = list(red = c(1, 0), green = c(0, 0), blue = c(0, 1)),
#'                     name = ""), class = "indexmap")
#' expand_palette(p)
#' @export
is_image <- function(x) inherits(x, c("greymap", "rgbmap", "indexmap"))

#' @rdname is_image
#' @export
expand_palette <- function(x) {
  if (!is_image(x)) arg_error("expand_palette", "x", "an image value", x)
  x <- validate_image(x, "expand_palette")
  if (!inherits(x, "indexmap")) return(x)
  pal <- x$palette
  look_up <- function(v) matrix(as.double(v)[x$map], nrow(x$map), ncol(x$map))
  rest <- x[setdiff(names(x), c("map", "palette"))]
  structure(c(list(red = look_up(pal$red), green = look_up(pal$green), blue = look_up(pal$blue)), rest),
            class = "rgbmap")
}

# Checks the elements an image value of its class must have, so that a value
# built by hand is refused with a message rather than written as garbage.
validate_image <- function(x, fn, arg = "x") {
  kind <- class(x)[[1]]
  bad <- function(text) quorvel_stop(fn, sprintf("`%s` is %s %s", arg, with_article(kind), text))
  is_channel <- function(m) is.matrix(m) && (is.double(m) || is.integer(m))
  if (!is.list(x)) bad("that is not a list")
  if (kind == "greymap") {
    if (!is_channel(x$grey)) bad("without a numeric matrix `grey`")
  } else if (kind == "rgbmap") {
    for (ch in c("red", "green", "blue")) if (!is_channel(x[[ch]])) bad(sprintf("without a numeric matrix `%s`", ch))
    if (!identical(dim(x$green), dim(x$red)) || !identical(dim(x$blue), dim(x$red)))
      bad("whose `red`, `green` and `blue` differ in size")
  } else if (kind == "indexmap") {
    pal <- x$palette
    if (!is.list(pal) || !all(vapply(pal[c("red", "green", "blue")], is.numeric, TRUE)))
      bad("without a `palette` of numeric `red`, `green` and `blue`")
    n <- length(pal$red)
    if (n < 1L || length(pal$green) != n || length(pal$blue) != n)
      bad("whose palette vectors are empty or differ in length")
    m <- x$map
    if (!is.matrix(m) || !is.numeric(m) || anyNA(m) || any(m != round(m)) || any(m < 1) || any(m > n))
      bad(sprintf("whose `map` is not a matrix of indices 1..%d into its palette", n))
    if (!is.integer(m)) storage.mode(x$map) <- "integer"
  }
  if (is.null(x$name)) x$name <- ""
  x
}

grey_value <- function(grey, name = "") structure(list(grey = grey, name = name), class = "greymap")

rgb_value <- function(red, green, blue, name = "") {
  structure(list(red = red, green = green, blue = blue, name = name), class = "rgbmap")
}

#' Make an image value
#'
#' `as_image()` turns what other R packages hold images in into a Quorvel
#' image value (see [is_image()]); an image value comes back unchanged.
#'
#' * A numeric, integer or logical matrix becomes a `greymap`.
#' * An array of height x width x channels, as `png::readPNG()` and
#'   `jpeg::readJPEG()` give them: 1 channel (grey) or 2 (grey and alpha)
#'   becomes a `greymap`, 3 (red, green, blue) or 4 (with alpha) an `rgbmap`.
#'   Alpha is dropped.
#' * A `raster` (from [grDevices::as.raster()]) becomes an `rgbmap`.
#' * A `magick-image` (package magick) becomes an `rgbmap` of its first frame.
#'
#' Samples are taken as they are: Quorvel's scale is 0..1, as in the arrays of
#' png and jpeg. Values outside it are kept here and clamped when written
#' ([write_image()]).
#'
#' @param x The image to convert.
#' @param name The `name` element of the value (normally the file name).
#' @param ... Passed on to methods.
#' @return A `greymap` or an `rgbmap`.
#' @seealso [as.array.greymap()] and [as.raster.greymap()] for the way back.
#' @examples
#' g <- as_image(matrix(runif(64), 8))
#' g
#' a <- array(runif(4 * 6 * 3), c(4, 6, 3))
#' rgb <- as_image(a)
#' identical(as.array(rgb), a)
#' as_image(as.raster(rgb))
#' @export
as_image <- function(x, ...) UseMethod("as_image")

#' @rdname as_image
#' @export
as_image.default <- function(x, ...) {
  arg_error("as_image", "x", "a matrix, an array, a raster, a magick-image or an image value", x)
}

#' @rdname as_image
#' @export
as_image.greymap <- function(x, ...) validate_image(x, "as_image")

#' @rdname as_image
#' @export
as_image.rgbmap <- as_image.greymap

#' @rdname as_image
#' @export
as_image.indexmap <- as_image.greymap

#' @rdname as_image
#' @export
as_image.matrix <- function(x, name = "", ...) {
  if (!is.numeric(x) && !is.logical(x))
    arg_error("as_image", "x", "a numeric matrix", x)
  grey_value(plain_channel(x), name)
}

#' @rdname as_image
#' @export
as_image.array <- function(x, name = "", ...) {
  d <- dim(x)
  if (length(d) == 2L) return(as_image.matrix(x, name))
  if (length(d) != 3L || !d[[3]] %in% 1:4 || !(is.numeric(x) || is.logical(x)))
    arg_error("as_image", "x", "a numeric array of height x width x 1, 2, 3 or 4 channels", x)
  plane <- function(k) plain_channel(x[, , k, drop = TRUE], d[1:2])
  if (d[[3]] <= 2L) return(grey_value(plane(1L), name))
  rgb_value(plane(1L), plane(2L), plane(3L), name)
}

#' @rdname as_image
#' @export
as_image.raster <- function(x, name = "", ...) {
  colours <- as.matrix(x)
  rgb <- grDevices::col2rgb(colours) / 255
  d <- dim(colours)
  rgb_value(matrix(rgb[1, ], d[[1]], d[[2]]), matrix(rgb[2, ], d[[1]], d[[2]]),
            matrix(rgb[3, ], d[[1]], d[[2]]), name)
}

#' @rdname as_image
#' @export
`as_image.magick-image` <- function(x, name = "", ...) {
  if (!requireNamespace("magick", quietly = TRUE))
    quorvel_stop("as_image", "converting a magick-image needs the package magick")
  bitmap <- as.integer(magick::image_data(x[1], channels = "rgb"))
  as_image.array(bitmap / 255, name)
}

# A double matrix with only its dimensions, the form of a channel.
plain_channel <- function(x, d = dim(x)) {
  matrix(as.double(x), d[[1]], d[[2]])
}
