# The library under test: the file named by QUORVEL_LIB (tools/run-tests.R
# with a built library, loaded with dyn.load), else the installed package
# (R CMD check, or tools/run-tests.R --installed=LIBDIR).
quorvel_lib <- Sys.getenv("QUORVEL_LIB")
r_layer <- !nzchar(quorvel_lib)
if (!r_layer) {
  if (!is.loaded("median_filter")) dyn.load(quorvel_lib)
} else {
  installed <- Sys.getenv("QUORVEL_INSTALLED")
  loadNamespace("Quorvel", lib.loc = if (nzchar(installed)) installed)
  quorvel_lib <- getLoadedDLLs()[["Quorvel"]][["path"]]
}

# The R functions exist only in the installed package; with a library loaded
# by dyn.load their tests skip (at the top of each test-r-*.R file).
skip_without_r_layer <- function() {
  if (!r_layer)
    skip("the R layer needs the installed package: tools/run-tests.R --installed=LIBDIR")
}

# Random test matrices. `kind` picks the value distribution.
random_matrix <- function(nrow, ncol, kind = "continuous") {
  n <- nrow * ncol
  v <- switch(kind,
    continuous = runif(n),
    normal = rnorm(n),
    few = sample(c(-1, 0, 0.5, 2), n, replace = TRUE),
    constant = rep(0.25, n),
    sorted = sort(runif(n)),
    stop("unknown kind ", kind))
  matrix(v, nrow, ncol)
}

# An integer image with dimnames, and a copy to compare it with afterwards, plus
# the same values as a plain double matrix.
integer_image <- function(nrow, ncol) {
  I <- matrix(sample(0:255, nrow * ncol, replace = TRUE), nrow, ncol,
              dimnames = list(letters[seq_len(nrow)], LETTERS[seq_len(ncol)]))
  # The copy must be a separate vector: a name bound to I itself would see any
  # change made to I in place.
  list(I = I, copy = I + 0L, D = matrix(as.double(I), nrow, ncol))
}

# The border band of a square window of half-width h, as a logical mask.
border_band <- function(nrow, ncol, h) {
  m <- matrix(FALSE, nrow, ncol)
  if (h > 0) {
    m[seq_len(h), ] <- TRUE
    m[nrow - seq_len(h) + 1, ] <- TRUE
    m[, seq_len(h)] <- TRUE
    m[, ncol - seq_len(h) + 1] <- TRUE
  }
  m
}

# Applies f to the w x w window of every interior pixel; the band is copied.
window_reference <- function(M, w, f, band = M) {
  h <- (w - 1) %/% 2
  out <- band
  storage.mode(out) <- "double"
  dim(out) <- dim(M)
  for (j in seq.int(h + 1, ncol(M) - h, length.out = max(0, ncol(M) - 2 * h)))
    for (i in seq.int(h + 1, nrow(M) - h, length.out = max(0, nrow(M) - 2 * h)))
      out[i, j] <- f(M[(i - h):(i + h), (j - h):(j + h)], M[i, j])
  out
}

# Refused with exactly `message`: a message that gained or lost text fails.
expect_refusal <- function(expr, message, info = NULL) {
  got <- tryCatch({
    force(expr)
    NULL
  }, error = function(e) conditionMessage(e))
  expect_identical(got, message, info = info)
}

# The same shape, NaN and NA in the same places (either for either: which
# of the two a window of both yields is not part of the contract), and the
# same numbers everywhere else.
expect_same_values <- function(actual, expected, info = NULL) {
  expect_identical(dim(actual), dim(expected), info = info)
  expect_identical(is.na(actual), is.na(expected), info = info)
  expect_identical(actual[!is.na(actual)], expected[!is.na(expected)], info = info)
}
