# Random combinations of wrong arguments: every call must end in a value or an
# R error, never a crash (the suite also runs against the UBSan build).
entry_points <- c(median_filter = 2, order_filter = 3, max_filter = 2, minmax_filter = 3,
  m_median_filter = 3, binomial_filter2 = 2, average_filter = 2, sobel_filter = 2, gen_filter = 3,
  gen_filter1 = 3, local_variance = 2, block = 3, bspline_coefficients = 2, scale_b = 5,
  scale_bw = 5, scale_b2 = 7, scale_phase = 3, rotate = 4, rotate_2 = 7, rotate_3 = 8,
  scale_bicubic = 3, scale_bicubic2 = 5, scale_sinc = 3)

test_that("wrong arguments give a value or an R error, never a crash", {
  M <- matrix(seq(0, 1, length.out = 36), 6, 6)
  odd <- list(NULL, list(1), "a", integer(0), numeric(0), NA, NA_integer_, -1L, 0L, 1L, 3L,
              .Machine$integer.max, -.Machine$integer.max, c(2L, 2L), c(-5L, 3L), c(0L, 0L),
              c(NA_integer_, 1L), 1.5, NaN, Inf, -Inf, 1e300, M, matrix(1:4, 2), matrix("a", 2, 2),
              matrix(numeric(0), 0, 3), matrix(numeric(0), 3, 0), TRUE, matrix(TRUE, 3, 3),
              c(1e6, 1e6), factor(c("a", "b")))
  set.seed(99)
  outcomes <- character()
  for (f in names(entry_points)) for (rep in 1:60) {
    args <- lapply(seq_len(entry_points[[f]]), function(i) odd[[sample(length(odd), 1)]])
    if (rep %% 2 == 0) args[[1]] <- M
    outcome <- tryCatch({
      value <- do.call(.Call, c(list(f), args))
      if (is.numeric(value) || is.list(value)) "value" else "other"
    }, error = function(e) if (nzchar(conditionMessage(e))) "error" else "silent error")
    outcomes <- c(outcomes, outcome)
  }
  expect_true(all(outcomes %in% c("value", "error")))
  expect_true(any(outcomes == "value"))
})

# A matrix whose dim says more than its data holds, as unserialize() of a
# damaged file can produce: the dims' bytes of a serialised 4 x 4 matrix are
# rewritten to 400 x 400.
inflated_matrix <- function(type = "double") {
  m <- matrix(if (type == "double") 0.5 else 1L, 4, 4)
  bytes <- serialize(m, NULL, xdr = TRUE)
  dims <- as.raw(c(0, 0, 0, 13, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 4))
  at <- which(vapply(seq_len(length(bytes) - 15), function(i) all(bytes[i:(i + 15)] == dims), TRUE))
  stopifnot(length(at) == 1)
  bytes[at + c(10, 11, 14, 15)] <- as.raw(c(0x01, 0x90, 0x01, 0x90))
  unserialize(bytes)
}

test_that("a matrix whose length disagrees with its dims is refused before it is read", {
  bad <- inflated_matrix()
  expect_equal(dim(bad), c(400L, 400L))
  good <- matrix(0.5, 6, 6)
  calls <- list(
    function() .Call("median_filter", bad, 3L),
    function() .Call("median_filter", inflated_matrix("integer"), 3L),
    function() .Call("sobel_filter", bad, 1L),
    function() .Call("local_variance", bad, 3L),
    function() .Call("block", bad, c(2L, 2L), c(0L, 0L)),
    function() .Call("bspline_coefficients", bad, 3L),
    function() .Call("scale_b", good, bad, c(8L, 8L), 3L, 0),
    function() .Call("scale_bicubic2", good, c(4L, 4L), 0.5, bad, bad),
    function() .Call("rotate", bad, bad, 0.5, 3L))
  for (f in calls) expect_error(f(), "^matrix length does not match its dimensions$")
})

test_that("scalar arguments are read without expanding a compact sequence", {
  w <- 3:1000000002
  expect_equal(dim(.Call("median_filter", matrix(runif(100), 10, 10), w)), c(10L, 10L))
  expect_match(paste(capture.output(.Internal(inspect(w))), collapse = "\n"), "(compact)", fixed = TRUE)
  size <- 5:1000000004
  expect_equal(dim(.Call("scale_bicubic", matrix(runif(100), 10, 10), size, 0)), c(5L, 6L))
  expect_match(paste(capture.output(.Internal(inspect(size))), collapse = "\n"), "(compact)", fixed = TRUE)
})

test_that("a result too large for memory is R's refusal, and scratch stays small beside the result", {
  # In a child R limited to 2 GB of address space (under AddressSanitizer, its
  # 2000 MB cap on one allocation instead). The 16 GB result is refused by
  # R's allocator before any work. The others need 128-256 MB results, which
  # fit; their scratch used to be several times that (tap tables, position
  # and displacement vectors per output line, the sinc intermediate).
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("dyn.load(%s)", deparse(quorvel_lib)),
    "G <- matrix(runif(16), 4, 4); C <- .Call('bspline_coefficients', G, 3L)",
    "try_call <- function(expr) tryCatch(paste(dim(expr), collapse = ' x '), error = function(e) conditionMessage(e))",
    "cat('huge:', try_call(.Call('scale_b', G, C, c(2147483647L, 1L), 3L, 0)), '\\n')",
    "cat('tall:', try_call(.Call('scale_b', G, C, c(33554432L, 1L), 3L, 0)), '\\n')",
    "cat('wide:', try_call(.Call('scale_bicubic', G, c(1L, 33554432L), 0)), '\\n')",
    "cat('sinc:', try_call(.Call('scale_sinc', matrix(runif(32), 16, 2), c(1L, 16777216L), 2L)), '\\n')"),
    script)
  asan <- Sys.getenv("QUORVEL_ASAN_RUNTIME")
  limit <- if (nzchar(asan)) sprintf("LD_PRELOAD=%s ", shQuote(asan)) else "ulimit -v 2000000; "
  out <- system2("bash", c("-c", shQuote(sprintf("%s%s --vanilla -q -f %s 2>&1", limit,
                                                 shQuote(file.path(R.home("bin"), "R")), shQuote(script)))),
                 stdout = TRUE)
  info <- paste(out, collapse = "\n")
  expect_true(any(grepl("^huge: cannot allocate vector of size 16.0 Gb", out)), info = info)
  expect_true(any(grepl("^tall: 33554432 x 1 *$", out)), info = info)
  expect_true(any(grepl("^wide: 1 x 33554432 *$", out)), info = info)
  expect_true(any(grepl("^sinc: 1 x 16777216 *$", out)), info = info)
})
