# The kernels split their work over threads: every count gives the same bits
# and leaves R's generator in the same state; the count itself comes from the
# package (quorvel_threads()), a forked child runs on one thread.

# Sets the library's count through the package's routine; the old count back.
with_native_threads <- function(n, expr) {
  old <- .Call("set_threads", as.integer(n))
  on.exit(.Call("set_threads", old))
  force(expr)
}

# Inputs large enough that every case is split (pieces of work are about a
# quarter of a millisecond), jittered calls with several blocks of draws.
set.seed(42)
M <- matrix(runif(600 * 610), 600, 610)
C3 <- .Call("bspline_coefficients", M, 3L)
S <- matrix(runif(300 * 310), 300, 310)
mask <- matrix(runif(600 * 610, 0, 255), 600, 610)
big_mask <- matrix(runif(700 * 800, 0, 255), 700, 800)
M_nan <- M
M_nan[sample(length(M), 500)] <- NaN

threaded_calls <- list(
  median3 = quote(.Call("median_filter", M, 3L)),
  median5 = quote(.Call("median_filter", M, 5L)),
  median7 = quote(.Call("median_filter", M, 7L)),
  median5_nan = quote(.Call("median_filter", M_nan, 5L)),
  median9 = quote(.Call("median_filter", M, 9L)),
  median11_nan = quote(.Call("median_filter", M_nan, 11L)),
  order3 = quote(.Call("order_filter", M, 3L, 2L)),
  column_tiles = quote(.Call("median_filter", S, 15L)),
  column_tiles_nan = quote(.Call("order_filter", M_nan, 31L, 300L)),
  binned_tiles = quote(.Call("median_filter", S, 69L)),
  minmax_tiles = quote(.Call("minmax_filter", S, 21L, 5L)),
  max_filter = quote(.Call("max_filter", M_nan, 5L)),
  binomial = quote(.Call("binomial_filter2", M, 9L)),
  binomial_huge = quote(.Call("binomial_filter2", M * 1e305, 9L)),
  local_variance = quote(.Call("local_variance", M, 7L)),
  multistage = quote(.Call("m_median_filter", M, 5L, 0L)),
  average = quote(.Call("average_filter", M, 7L)),
  sobel = quote(.Call("sobel_filter", M, 1L)),
  correlation = quote(.Call("gen_filter", M, c(3L, 5L), runif(15))),
  coefficients = quote(.Call("bspline_coefficients", M, 5L)),
  scale_b = quote(.Call("scale_b", M, C3, c(700L, 800L), 3L, 0)),
  scale_b_jitter = quote(.Call("scale_b", M, C3, c(700L, 800L), 3L, 0.4)),
  scale_b2 = quote(.Call("scale_b2", M, C3, c(700L, 800L), 3L, 0.4, big_mask, big_mask)),
  scale_bw = quote(.Call("scale_bw", M, C3, 1.1, 3L, 0.3)),
  scale_phase = quote(.Call("scale_phase", S, .Call("bspline_coefficients", S, 3L), 3L)),
  bicubic = quote(.Call("scale_bicubic", M, c(1200L, 1220L), 0)),
  bicubic_jitter = quote(.Call("scale_bicubic", M, c(700L, 800L), 0.5)),
  bicubic2 = quote(.Call("scale_bicubic2", M, c(700L, 800L), 0.5, big_mask, big_mask)),
  sinc = quote(.Call("scale_sinc", S, c(500L, 520L), 6L)),
  rotate = quote(.Call("rotate", M, C3, 0.3, 3L)),
  rotate_2 = quote(.Call("rotate_2", M, C3, 0.3, 3L, 0.7, mask, mask)),
  rotate_3 = quote(.Call("rotate_3", M, C3, -1.1, 3L, 0.7, mask, mask, 2.5))
)

run_case <- function(call, threads) {
  with_native_threads(threads, {
    set.seed(7)
    result <- eval(call)
    list(result = result, seed = .Random.seed)
  })
}

test_that("every threaded routine gives the same bits and draws for 1, 2, 3, 7 and all threads", {
  counts <- test_thread_counts()
  for (name in names(threaded_calls)) {
    one <- run_case(threaded_calls[[name]], 1L)
    for (n in counts) {
      got <- run_case(threaded_calls[[name]], n)
      expect_identical(got$result, one$result, info = sprintf("%s on %d threads", name, n))
      expect_identical(got$seed, one$seed, info = sprintf("%s on %d threads: .Random.seed", name, n))
    }
  }
})

test_that("the library on its own runs on one thread, and the routine refuses bad counts", {
  # Each test file runs in a process that loaded the library; the package
  # (or this file) may have set a count: one is what the library starts with.
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("dyn.load(%s)", deparse(quorvel_lib)), "cat(.Call('set_threads', 1L), '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE)
  expect_identical(trimws(out), "1")
  for (bad in list(0L, -1L, NA_integer_, 2.5, "2", c(1L, 2L), 2000L))
    expect_refusal(.Call("set_threads", bad), "thread count must be a whole number from 1 to 1024",
                   info = deparse(bad))
})

test_that("Ctrl-C stops a call with every thread busy, and the session goes on", {
  # Every core the process may use (two under R CMD check).
  lines <- interrupted_child(c(sprintf(".Call('set_threads', %dL)", all_threads()),
                               "M <- matrix(runif(3001 * 3001), 3001, 3001)"),
                             ".Call('local_variance', M, 601L); cat('threads', .Call('set_threads', 1L), '\\n')")
  expect_false(is.null(lines))
  if (is.null(lines)) return()
  info <- paste(lines, collapse = "\n")
  expect_true(any(grepl("^interrupted *$", lines)), info = info)
  expect_true(any(grepl("^next 9 *$", lines)), info = info)
})
