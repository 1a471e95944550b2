# Argument checks shared by every R function. Each names the function and the
# argument and says what was expected and what was given, so that a bad call
# is refused in R before it reaches the native routine.

# Raises `fn(): text` without the call (the text names the function already).
quorvel_stop <- function(fn, text) {
  stop(errorCondition(sprintf("%s(): %s", fn, text), class = "quorvel_error", call = NULL))
}

quorvel_warn <- function(fn, text) {
  warning(warningCondition(sprintf("%s(): %s", fn, text), class = "quorvel_warning", call = NULL))
}

arg_error <- function(fn, arg, expected, value) {
  quorvel_stop(fn, sprintf("`%s` must be %s, not %s", arg, expected, describe(value)))
}

# A short description of a value for error messages: the value itself when it
# is a single number, string or logical, else its kind and size.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (inherits(x, "data.frame")) return("a data frame")
  if (is_image(x) || inherits(x, "dctmap")) return(with_article(class(x)[[1]]))
  if (is.atomic(x) && length(dim(x)) > 2L)
    return(sprintf("%s array of %s", with_article(typeof_text(x)), paste(dim(x), collapse = " x ")))
  if (is.matrix(x) && is.atomic(x))
    return(sprintf("%s matrix with %s and %s", with_article(typeof_text(x)), count_text(nrow(x), "row"),
                   count_text(ncol(x), "column")))
  if (is.atomic(x) && !is.object(x)) {
    if (length(x) == 0L) return(sprintf("%s(0)", typeof_text(x, constructor = TRUE)))
    if (length(x) == 1L) {
      if (is.na(x) && !is.nan(x)) return("NA")
      if (is.character(x)) return(encodeString(x, quote = "\""))
      return(format(x, digits = 15))
    }
    return(sprintf("%s vector of length %d", with_article(typeof_text(x)), length(x)))
  }
  if (is.function(x)) return("a function")
  if (is.list(x) && !is.object(x)) return(sprintf("a list of length %d", length(x)))
  sprintf("an object of class %s", encodeString(class(x)[[1]], quote = "\""))
}

# "an rgbmap" is read "an ar-gee-bee map".
with_article <- function(word) paste(if (grepl("^([aeiou]|rgb)", word)) "an" else "a", word)

count_text <- function(n, what) sprintf("%d %s%s", n, what, if (n == 1) "" else "s")

typeof_text <- function(x, constructor = FALSE) {
  type <- typeof(x)
  if (type == "double") return("numeric")
  if (type == "integer" && !constructor) return("integer")
  type
}

`%||%` <- function(a, b) if (is.null(a)) b else a

is_number <- function(x) is.numeric(x) && !is.object(x) && length(x) == 1L

# Range phrases: "of at least 1", "of at most 9", "between 0 and 8".
range_text <- function(min, max) {
  if (!is.null(min) && !is.null(max)) return(sprintf("between %s and %s", min, max))
  if (!is.null(min)) return(sprintf("of at least %s", min))
  if (!is.null(max)) return(sprintf("of at most %s", max))
  ""
}

# A whole number (given as integer or double) within min..max; returned as an
# integer, the storage the native routines read.
check_whole <- function(x, fn, arg, min = NULL, max = NULL, odd = FALSE) {
  expected <- trimws(paste(if (odd) "an odd whole number" else "a whole number",
                           range_text(min, max)))
  if (!is_number(x) || is.na(x) || !is.finite(x) || x != round(x) ||
      abs(x) > .Machine$integer.max)
    arg_error(fn, arg, expected, x)
  if ((!is.null(min) && x < min) || (!is.null(max) && x > max) || (odd && x %% 2 != 1))
    arg_error(fn, arg, expected, x)
  as.integer(x)
}

# A finite number within min..max, returned as a double.
check_number <- function(x, fn, arg, min = NULL, max = NULL, expected = NULL) {
  if (is.null(expected)) expected <- trimws(paste("a finite number", range_text(min, max)))
  if (!is_number(x) || !is.finite(x) || (!is.null(min) && x < min) ||
      (!is.null(max) && x > max))
    arg_error(fn, arg, expected, x)
  as.double(x)
}

check_flag <- function(x, fn, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) arg_error(fn, arg, "TRUE or FALSE", x)
  x
}

# A file name: one string, not NA or empty; `~` is expanded as R users expect.
check_path <- function(x, fn, arg = "path") {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x))
    arg_error(fn, arg, "a file name (a single string)", x)
  enc2native(path.expand(x))
}

# A pair (rows, columns) of whole numbers; a single number serves for both.
check_pair <- function(x, fn, arg, min = 1, max = NULL, what = NULL) {
  if (is.null(what)) what <- paste("whole numbers", range_text(min, max))
  expected <- sprintf("one or two %s (rows, columns)", what)
  if (!is.numeric(x) || is.object(x) || !length(x) %in% 1:2 || anyNA(x) ||
      any(!is.finite(x)) || any(x != round(x)) || any(x < min) || any(x > (max %||% .Machine$integer.max)))
    arg_error(fn, arg, expected, x)
  as.integer(rep_len(x, 2L))
}

# A square window: odd, at least 1 and no larger than the smaller side of the
# matrix it slides over.
check_window <- function(w, dims, fn, arg = "w") {
  w <- check_whole(w, fn, arg, min = 1, odd = TRUE)
  side <- min(dims)
  if (w > side)
    arg_error(fn, arg, sprintf("an odd whole number of at most %d (the smaller side of `x`)", side), w)
  w
}

# One of a few choices, given as its number or its name.
check_choice <- function(x, fn, arg, choices) {
  options <- sprintf("%s (\"%s\")", unname(choices), names(choices))
  n <- length(options)
  expected <- paste(c(paste(options[-n], collapse = ", "), options[[n]]), collapse = " or ")
  if (is.character(x) && length(x) == 1L && !is.na(x) && x %in% names(choices))
    return(as.integer(choices[[x]]))
  if (is_number(x) && !is.na(x) && x %in% choices) return(as.integer(x))
  arg_error(fn, arg, expected, x)
}

# A jitter mask: NULL, one number for every position, or a numeric matrix of
# `dims`. Image values hold masks on 0..1 and the native routines on 0..255.
check_mask <- function(mask, dims, fn, arg, scale) {
  if (is.null(mask)) return(NULL)
  expected <- sprintf("NULL, a number or a numeric matrix with %s and %s", count_text(dims[[1]], "row"),
                      count_text(dims[[2]], "column"))
  if (is_image(mask) && inherits(mask, "greymap")) mask <- mask$grey
  if (is_number(mask) && !is.na(mask)) {
    mask <- matrix(as.double(mask), dims[[1]], dims[[2]])
  } else if (!is.matrix(mask) || !is.numeric(mask) || !identical(dim(mask), as.integer(dims))) {
    arg_error(fn, arg, expected, mask)
  }
  if (anyNA(mask)) quorvel_stop(fn, sprintf("`%s` must not hold missing values", arg))
  storage.mode(mask) <- "double"
  mask * scale
}
