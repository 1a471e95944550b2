# JPEG coefficients: reading and writing dctmap values, and their methods.

#' Read and write JPEG coefficients
#'
#' `read_dct()` reads the quantised DCT coefficients of a JPEG file without
#' decoding it to pixels; `write_dct()` writes such a value back as a JPEG
#' file without any pixel step, so that changed coefficients survive exactly:
#' reading the written file gives back every coefficient that was written.
#'
#' A `dctmap` holds one integer array per component, `Y` and, for colour,
#' `Cb` and `Cr`, of dimensions (8, 8, blocks across, blocks down):
#' `x$Y[u + 1, v + 1, bx, by]` is the coefficient of vertical frequency `u`
#' and horizontal frequency `v` of the block in block column `bx` and block
#' row `by`. `tables` holds the quantisation tables (`luminance`,
#' `chrominance`) in the same orientation, `spatial.dim` the width and height
#' in pixels and `marker` the comment and application markers.
#'
#' `write_dct()` writes a grey file when `x` holds `Y` only and a colour file
#' when it holds `Y`, `Cb` and `Cr`; the sampling is inferred from the block
#' counts. It writes the comments (`COM`) of `marker`, not other markers.
#' Coefficients may be changed with double arithmetic: whole numbers in the
#' 16-bit range are written as they are, anything else is refused. A map read
#' with `dequantise = TRUE` carries `attr(x, "dequantised")` and is refused:
#' its values are not the coefficients a file stores.
#'
#' @param path The file name.
#' @param dequantise Multiply every coefficient by its quantiser (the values
#'   before quantisation, up to rounding). Such a map cannot be written.
#' @param x A `dctmap`.
#' @param overwrite Replace an existing file (`TRUE`), or refuse (`FALSE`) and
#'   leave it untouched.
#' @return `read_dct()`: a `dctmap`. `write_dct()`: `path`, invisibly.
#' @seealso [as.data.frame.dctmap()] for one row per coefficient.
#' @examples
#' f <- tempfile(fileext = ".jpg")
#' write_image(as_image(matrix(runif(256), 16)), f, quality = 0.8)
#' d <- read_dct(f)
#' d
#' d$Y[1, 2, 1, 1] <- d$Y[1, 2, 1, 1] + 1L
#' g <- tempfile(fileext = ".jpg")
#' write_dct(d, g)
#' identical(read_dct(g)$Y, d$Y)
#' @export
read_dct <- function(path, dequantise = FALSE) {
  fn <- "read_dct"
  path <- check_input_file(check_path(path, fn), fn)
  dequantise <- check_flag(dequantise, fn, "dequantise")
  if (!identical(file_kind(path), "jpeg")) quorvel_stop(fn, sprintf("'%s' is not a JPEG file", path))
  x <- native(fn, .Call(C_jpeg_read_coeff, path, dequantise), path, "read")
  if (dequantise) attr(x, "dequantised") <- TRUE
  x
}

#' @rdname read_dct
#' @export
write_dct <- function(x, path, overwrite = TRUE) {
  fn <- "write_dct"
  if (!inherits(x, "dctmap")) arg_error(fn, "x", "a dctmap (from read_dct())", x)
  if (isTRUE(attr(x, "dequantised")))
    quorvel_stop(fn, paste0("`x` holds dequantised coefficients (read with `dequantise = TRUE`); ",
                            "write the quantised ones read with `dequantise = FALSE`"))
  path <- check_path(path, fn)
  overwrite <- check_flag(overwrite, fn, "overwrite")
  x <- validate_dct(x, fn)
  refuse_existing(path, overwrite, fn)
  native(fn, .Call(C_write_jpeg_dct, path, x, overwrite, length(dct_components(x)) == 1L), path, "write")
  invisible(path)
}

# The file stores 16-bit coefficients; the native writer would keep the low
# 16 bits of anything larger.
coefficient_error <- function(fn, k) {
  quorvel_stop(fn, sprintf("`x$%s` must hold whole coefficients between -32768 and 32767", k))
}

dct_components <- function(x) intersect(c("Y", "Cb", "Cr"), names(x))

# Checks what the coefficient writer reads and gives it integer storage.
validate_dct <- function(x, fn) {
  components <- dct_components(x)
  if (!identical(components, "Y") && !identical(components, c("Y", "Cb", "Cr")))
    quorvel_stop(fn, "`x` must hold the component `Y` (grey) or `Y`, `Cb` and `Cr` (colour)")
  for (k in components) {
    a <- x[[k]]
    d <- dim(a)
    if (!is.numeric(a) || length(d) != 4L || !identical(as.integer(d[1:2]), c(8L, 8L)) || any(d[3:4] < 1L))
      arg_error(fn, sprintf("x$%s", k), "an array of dimensions (8, 8, blocks across, blocks down)", a)
    if (!is.integer(a)) {
      if (anyNA(a) || any(a != round(a))) coefficient_error(fn, k)
      storage.mode(a) <- "integer"
    }
    if (anyNA(a) || any(a < -32768L | a > 32767L)) coefficient_error(fn, k)
    x[[k]] <- a
  }
  size <- x$spatial.dim
  if (!is.numeric(size) || length(size) != 2L || anyNA(size) || any(size < 1) || any(size > 65500) ||
      any(size != round(size)))
    arg_error(fn, "x$spatial.dim", "the width and height in pixels (two whole numbers)", size)
  x$spatial.dim <- stats::setNames(as.integer(size), c("width", "height"))
  needed <- if (length(components) == 1L) "luminance" else c("luminance", "chrominance")
  if (!is.list(x$tables) || !all(needed %in% names(x$tables)))
    quorvel_stop(fn, sprintf("`x$tables` must hold %s", paste0("`", needed, "`", collapse = " and ")))
  for (t in needed) x$tables[[t]] <- check_table(x$tables[[t]], fn, sprintf("x$tables$%s", t))
  check_marker(x$marker, fn)
  x
}

# Sampling factors as the writer infers them from the block counts.
dct_sampling <- function(x) {
  components <- dct_components(x)
  size <- as.integer(x$spatial.dim)
  blocks <- lapply(components, function(k) dim(x[[k]])[3:4])
  if (length(components) == 1L) return("1x1")
  reduction <- vapply(blocks, function(b) pmax(1L, as.integer(ceiling(size / (8 * b)))), integer(2))
  lcm <- function(v) Reduce(function(a, b) a * b / gcd2(a, b), v)
  full <- apply(reduction, 1, lcm)
  paste(sprintf("%dx%d", full[[1]] %/% reduction[1, ], full[[2]] %/% reduction[2, ]), collapse = ", ")
}

gcd2 <- function(a, b) if (b == 0) a else gcd2(b, a %% b)

#' Summaries and tables of JPEG coefficients
#'
#' `print()` and `format()` summarise a `dctmap`: size, components with their
#' block counts, sampling, tables and markers. `dim()` is c(height, width) in
#' pixels. `as.data.frame()` gives one row per coefficient with the columns
#' `component` ("Y", "Cb", "Cr"), `block_row` and `block_col` (1-based, from
#' the top left), `u` and `v` (vertical and horizontal frequency, 0..7) and
#' `value`, in the order of the arrays.
#'
#' @param x A `dctmap`.
#' @param row.names,optional Not used.
#' @param ... Not used.
#' @return `format()`: lines of text. `print()`: `x`, invisibly. `dim()`: an
#'   integer vector. `as.data.frame()`: a data frame.
#' @examples
#' f <- tempfile(fileext = ".jpg")
#' write_image(as_image(array(runif(16 * 16 * 3), c(16, 16, 3))), f)
#' d <- read_dct(f)
#' d
#' dim(d)
#' head(as.data.frame(d))
#' @name dctmap-methods
NULL

#' @rdname dctmap-methods
#' @export
format.dctmap <- function(x, ...) {
  components <- dct_components(x)
  size <- as.integer(x$spatial.dim)
  blocks <- vapply(components, function(k) {
    d <- dim(x[[k]])
    sprintf("%s %d x %d", k, d[[4]], d[[3]])
  }, "")
  lines <- c(sprintf("<dctmap> %d x %d pixels (height x width), %d component%s%s", size[[2]], size[[1]],
                     length(components), if (length(components) == 1L) "" else "s",
                     if (isTRUE(attr(x, "dequantised"))) ", dequantised" else ""),
             paste("  blocks (down x across):", paste(blocks, collapse = ", ")),
             paste("  sampling:", dct_sampling(x)))
  if (is.character(x$name) && length(x$name) >= 1L && nzchar(x$name[[1]]))
    lines <- c(lines, paste("  file:", x$name[[1]]))
  c(lines, sub("JPEG tables", "tables", jpeg_extras(x)))
}

#' @rdname dctmap-methods
#' @export
print.dctmap <- function(x, ...) {
  writeLines(format(x))
  invisible(x)
}

#' @rdname dctmap-methods
#' @export
dim.dctmap <- function(x) rev(as.integer(unclass(x)$spatial.dim))

#' @rdname dctmap-methods
#' @export
as.data.frame.dctmap <- function(x, row.names = NULL, optional = FALSE, ...) {
  parts <- lapply(dct_components(x), function(k) {
    a <- x[[k]]
    d <- dim(a)
    n <- length(a)
    data.frame(component = rep(k, n),
               block_row = rep(seq_len(d[[4]]), each = 64L * d[[3]]),
               block_col = rep(rep(seq_len(d[[3]]), each = 64L), d[[4]]),
               u = rep(0:7, n / 8L),
               v = rep(rep(0:7, each = 8L), n / 64L),
               value = as.vector(a),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, parts)
}
