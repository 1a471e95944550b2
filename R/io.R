# Reading and writing images by file name.

# The formats by their first bytes.
file_kind <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 8L)
  if (length(head) >= 3L && all(head[1:3] == as.raw(c(0xff, 0xd8, 0xff)))) return("jpeg")
  if (length(head) == 8L && all(head == as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))) return("png")
  if (length(head) >= 2L && all(head[1:2] == charToRaw("BM"))) return("bmp")
  NA_character_
}

# A file to read: it must exist, be a regular file and be readable.
check_input_file <- function(path, fn) {
  if (!file.exists(path)) quorvel_stop(fn, sprintf("cannot read '%s': no such file", path))
  if (dir.exists(path)) quorvel_stop(fn, sprintf("cannot read '%s': it is a directory", path))
  if (file.access(path, 4L) != 0L) quorvel_stop(fn, sprintf("cannot read '%s': permission denied", path))
  path
}

# Refused before anything is clamped or encoded; the native writers check
# again when they make the file visible, for a file that appears meanwhile.
# A dangling link exists too.
refuse_existing <- function(path, overwrite, fn) {
  if (!overwrite && (file.exists(path) || isTRUE(nzchar(Sys.readlink(path)))))
    quorvel_stop(fn, sprintf("%s already exists. Use overwrite=TRUE to replace it.", path))
}

# Native errors get the R function's name, and the file's name where they
# lack it (some codec messages do not name the file).
native <- function(fn, expr, path, verb) {
  withCallingHandlers(expr, error = function(e) {
    if (inherits(e, "quorvel_error")) return()
    text <- sub("\n+$", "", conditionMessage(e))
    if (!grepl(path, text, fixed = TRUE)) text <- sprintf("cannot %s '%s': %s", verb, path, text)
    quorvel_stop(fn, text)
  })
}

#' Read an image file
#'
#' Reads a JPEG, PNG or BMP file into an image value; the format is told by
#' the file's first bytes, not its name. Grey files give a `greymap`, colour
#' files an `rgbmap`, palette files (PNG, BMP) an `indexmap`. Samples are on
#' 0..1 (a byte b is b / 255). A value read from a JPEG file also keeps the
#' file's quantisation `tables` and its comment and application markers
#' (`marker`), so that [write_image()] with `quality = NULL` can compress it
#' again with the same tables.
#'
#' @param path The file name.
#' @param fancy_upsampling JPEG only: smooth upsampling of subsampled colour
#'   (`TRUE`, the JPEG library's default) or plain replication (`FALSE`).
#' @return A `greymap`, `rgbmap` or `indexmap`; its `name` is `path`.
#' @seealso [write_image()], [read_dct()] for JPEG coefficients, [is_image()].
#' @examples
#' f <- tempfile(fileext = ".png")
#' write_image(as_image(matrix(runif(64), 8)), f)
#' x <- read_image(f)
#' x
#' @export
read_image <- function(path, fancy_upsampling = TRUE) {
  fn <- "read_image"
  path <- check_input_file(check_path(path, fn), fn)
  fancy <- check_flag(fancy_upsampling, fn, "fancy_upsampling")
  kind <- file_kind(path)
  if (is.na(kind)) quorvel_stop(fn, sprintf("'%s' is not a JPEG, PNG or BMP file", path))
  native(fn, switch(kind,
    jpeg = .Call(C_jpeg_read_rgb, path, fancy),
    png = .Call(C_png_read_rgb, path),
    bmp = .Call(C_bmp_read_rgb, path)), path, "read")
}

#' Write an image file
#'
#' Writes an image value as JPEG, PNG or BMP, the format chosen by the
#' extension of `path` (`.jpg`, `.jpeg`, `.png`, `.bmp`, in any case).
#' Samples are clamped to 0..1 first, with one warning that counts the samples
#' clamped and the missing ones (written as 0), so that 1.2 is written as
#' white rather than wrapped to a dark byte.
#'
#' | value | JPEG | PNG | BMP |
#' |---|---|---|---|
#' | `greymap` | grey, 1 component | 8-bit grey | 24-bit, grey in red, green and blue |
#' | `rgbmap` | colour (YCbCr 4:2:0) | 8-bit RGB | 24-bit |
#' | `indexmap` | expanded to colour | palette (expanded beyond 256 colours) | 4- or 8-bit palette (expanded beyond 256 colours) |
#'
#' PNG and BMP are lossless: reading the file gives back every sample on the
#' byte scale. JPEG writes the value's comment markers (`COM`), not other
#' markers.
#'
#' @param x An image value, or anything [as_image()] takes.
#' @param path The file name; its extension chooses the format.
#' @param quality The JPEG quality in 0..1 (0.9 by default; the JPEG
#'   library's quality is 100 x `quality`, truncated), or `NULL` to compress
#'   with the quantisation `tables` the value carries (a value read from a
#'   JPEG file by [read_image()]). PNG and BMP files ignore it.
#' @param overwrite Replace an existing file (`TRUE`), or refuse (`FALSE`) and
#'   leave it untouched.
#' @param compression The PNG file's zlib level, a whole number from 0 (stored
#'   as it is) to 9 (smallest); 6 by default, the PNG library's own choice.
#'   Every level reads back the same samples; on a large photograph level 1
#'   takes about a third less time than 6 for a file about a tenth larger.
#'   JPEG and BMP files ignore it.
#' @return `path`, invisibly.
#' @seealso [read_image()], [write_dct()] for JPEG coefficients.
#' @examples
#' x <- as_image(matrix(runif(64), 8))
#' f <- tempfile(fileext = ".jpg")
#' write_image(x, f, quality = 0.75)
#' y <- read_image(f)
#' write_image(y, f, quality = NULL)     # again with the file's own tables
#' write_image(as_image(matrix(c(0, 0.5, 1.2, NA), 2)), tempfile(fileext = ".png"))
#' write_image(x, tempfile(fileext = ".png"), compression = 1)   # faster, larger
#' @export
write_image <- function(x, path, quality = 0.9, overwrite = TRUE, compression = 6) {
  fn <- "write_image"
  x <- if (is_image(x)) validate_image(x, fn) else as_image(x)
  path <- check_path(path, fn)
  overwrite <- check_flag(overwrite, fn, "overwrite")
  ext <- tolower(tools::file_ext(path))
  kind <- switch(ext, jpg = , jpeg = "jpeg", png = "png", bmp = "bmp",
    quorvel_stop(fn, sprintf("cannot tell the format of '%s' from its extension: use .jpg, .jpeg, .png or .bmp", path)))
  if (!is.null(quality)) quality <- check_number(quality, fn, "quality", min = 0, max = 1,
                                                 expected = "NULL or a number between 0 and 1")
  compression <- check_whole(compression, fn, "compression", min = 0, max = 9)
  if (inherits(x, "indexmap") && (kind == "jpeg" || length(x$palette$red) > 256L)) x <- expand_palette(x)
  if (kind == "jpeg") {
    if (is.null(quality)) x$tables <- check_tables(x, if (inherits(x, "greymap")) 1L else 2L, fn)
    check_marker(x$marker, fn)
  }
  refuse_existing(path, overwrite, fn)
  x <- clamp_samples(x, fn)
  if (kind == "jpeg") {
    native(fn, .Call(C_jpeg_write_rgb_dct, x, path, quality, overwrite, NULL, inherits(x, "greymap")),
           path, "write")
  } else if (kind == "png") {
    level <- .Call(C_set_png_compression, compression)
    on.exit(.Call(C_set_png_compression, level), add = TRUE)
    native(fn, .Call(C_makePNGglobal, x, path, overwrite), path, "write")
  } else {
    if (inherits(x, "greymap")) x <- rgb_value(x$grey, x$grey, x$grey, x$name)
    native(fn, .Call(C_bmp_write_rgb, x, path, overwrite, inherits(x, "indexmap")), path, "write")
  }
  invisible(path)
}

# Samples (and palette entries) clamped to 0..1, missing ones set to 0, with
# one warning. The native writers would wrap 1.2 to byte 50 and write NA as 0.
clamp_samples <- function(x, fn) {
  if (inherits(x, "indexmap")) {
    fixed <- clamp_list(x$palette[c("red", "green", "blue")])
    x$palette[c("red", "green", "blue")] <- fixed$values
  } else {
    fixed <- clamp_list(unclass(x)[channel_names(x)])
    x[channel_names(x)] <- fixed$values
  }
  if (fixed$clamped || fixed$missing) {
    parts <- c(if (fixed$clamped) sprintf("%d %s outside 0..1 clamped", fixed$clamped, samples_word(fixed$clamped)),
               if (fixed$missing) sprintf("%d missing %s written as 0", fixed$missing, samples_word(fixed$missing)))
    quorvel_warn(fn, paste(parts, collapse = " and "))
  }
  x
}

samples_word <- function(n) if (n == 1) "sample" else "samples"

clamp_list <- function(values) {
  clamped <- 0
  missing <- 0
  values <- lapply(values, function(v) {
    storage.mode(v) <- "double"
    # Most images need nothing: two quick passes say so, where the masks below
    # would cost a large image a second.
    if (!anyNA(v) && (!length(v) || (min(v) >= 0 && max(v) <= 1))) return(v)
    na <- is.na(v)
    out <- !na & (v < 0 | v > 1)
    clamped <<- clamped + sum(out)
    missing <<- missing + sum(na)
    if (any(na | out)) {
      v[na] <- 0
      v[out] <- pmin(pmax(v[out], 0), 1)
    }
    v
  })
  list(values = values, clamped = clamped, missing = missing)
}

# `quality = NULL` compresses with the value's own tables: one (grey) or two
# 8 x 8 tables of quantisers 1..65535.
check_tables <- function(x, needed, fn) {
  tables <- x$tables
  if (!is.list(tables) || length(tables) < needed)
    quorvel_stop(fn, sprintf(
      "`quality = NULL` compresses with the value's own JPEG tables, but `x` carries %s; give a quality or read `x` from a JPEG file",
      if (length(tables)) sprintf("%d of the %d needed", length(tables), needed) else "none"))
  for (t in seq_len(needed)) tables[[t]] <- check_table(tables[[t]], fn, sprintf("x$tables[[%d]]", t))
  tables
}

check_table <- function(table, fn, arg) {
  if (!is.numeric(table) || !identical(as.integer(dim(table)), c(8L, 8L)) || anyNA(table) ||
      any(table != round(table)) || any(table < 1) || any(table > 65535))
    arg_error(fn, arg, "an 8 x 8 matrix of whole numbers between 1 and 65535", table)
  storage.mode(table) <- "integer"
  table
}

# The JPEG writers write the elements named "COM" as comments, each at most
# 65533 bytes (a marker segment's length field counts 2 bytes of its own).
check_marker <- function(marker, fn) {
  if (is.null(marker)) return(invisible())
  if (!is.character(marker) || is.null(names(marker)) || anyNA(marker))
    arg_error(fn, "x$marker", "NULL or a named character vector", marker)
  long <- names(marker) == "COM" & nchar(marker, type = "bytes") > 65533L
  if (any(long, na.rm = TRUE)) quorvel_stop(fn, "`x$marker` holds a comment longer than 65533 bytes")
  invisible()
}
