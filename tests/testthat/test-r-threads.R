skip_without_r_layer()

# Puts the count and the option back after a test.
local_thread_state <- function(env = parent.frame()) {
  old_option <- getOption("quorvel.threads")
  old_set <- Quorvel:::threads$set
  withr::defer({
    options(quorvel.threads = old_option)
    assign("set", old_set, envir = Quorvel:::threads)
  }, envir = env)
}

test_that("quorvel_threads() reports the count, sets it and returns the old one invisibly", {
  local_thread_state()
  quorvel_threads(3)
  expect_identical(quorvel_threads(), 3L)
  expect_invisible(old <- quorvel_threads(2))
  expect_identical(old, 3L)
  expect_identical(quorvel_threads(), 2L)
  # An operation pushes the count to the library: its routine reports it.
  median_filter(matrix(runif(25), 5), 3)
  expect_identical(.Call(Quorvel:::C_set_threads, 2L), 2L)
})

test_that("unless set, the count is the option, else the cores available to the process", {
  local_thread_state()
  assign("set", NULL, envir = Quorvel:::threads)
  options(quorvel.threads = 5)
  expect_identical(quorvel_threads(), 5L)
  options(quorvel.threads = NULL)
  expect_identical(quorvel_threads(), as.integer(parallelly::availableCores()))
  options(quorvel.threads = 0)
  expect_refusal(quorvel_threads(),
                 "quorvel_threads(): the option `quorvel.threads` must be a whole number between 1 and 1024, not 0")
})

test_that("bad counts are refused naming quorvel_threads() and `n`", {
  cases <- list(list(0, "0"), list(-2L, "-2"), list(NA, "NA"), list(NA_real_, "NA"), list(1.5, "1.5"),
                list("4", "\"4\""), list(c(1, 2), "a numeric vector of length 2"), list(TRUE, "TRUE"),
                list(Inf, "Inf"), list(2000, "2000"))
  for (case in cases)
    expect_refusal(quorvel_threads(case[[1]]),
                   sprintf("quorvel_threads(): `n` must be a whole number between 1 and 1024, not %s", case[[2]]),
                   info = case[[2]])
})

test_that("the R functions give the same bits and draws on any count", {
  local_thread_state()
  x <- as_image(matrix(runif(400 * 420), 400, 420))
  calls <- list(
    quote(median_filter(x, 5)),
    quote(binomial_filter(x, 9)),
    quote(local_variance(x, 7)),
    quote(rotate_image(x, 0.4, sd = 0.5)),
    quote(scale_bicubic(x, c(600, 650), sd = 0.3)),
    quote(scale_spline(x, c(500, 520), sd = 0.3)))
  for (call in calls) {
    results <- lapply(c(1L, test_thread_counts()), function(n) {
      quorvel_threads(n)
      set.seed(3)
      list(eval(call), .Random.seed)
    })
    for (r in results[-1]) expect_identical(r, results[[1]], info = deparse(call))
  }
})

test_that("forked children run on one thread and do not hang", {
  skip_on_os("windows")
  local_thread_state()
  quorvel_threads(2)
  m <- matrix(runif(700 * 700), 700, 700)
  parent <- median_filter(m, 5)
  child <- function(i) {
    list(count = quorvel_threads(), native = .Call(Quorvel:::C_set_threads, 1L), value = median_filter(m, 5))
  }
  for (r in parallel::mclapply(1:2, child, mc.cores = 2)) {
    expect_identical(r$count, 1L)
    expect_identical(r$native, 1L)
    expect_identical(r$value, parent)
  }
  # Told otherwise, a child uses the count it was given.
  told <- parallel::mclapply(1:2, function(i) {
    quorvel_threads(3)
    median_filter(m, 5)
    .Call(Quorvel:::C_set_threads, 1L)
  }, mc.cores = 2)
  expect_identical(told, list(3L, 3L))
  expect_identical(quorvel_threads(), 2L)
})

test_that("future's multicore workers run on one thread", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not(future::supportsMulticore(), "multicore futures unsupported here")
  local_thread_state()
  quorvel_threads(2)
  old_plan <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  m <- matrix(runif(500 * 500), 500, 500)
  f <- future::future({
    list(count = Quorvel::quorvel_threads(), value = Quorvel::local_variance(m, 7),
         native = .Call(Quorvel:::C_set_threads, 1L))
  }, seed = TRUE)
  r <- future::value(f)
  expect_identical(r$count, 1L)
  expect_identical(r$native, 1L)
  expect_identical(r$value, local_variance(m, 7))
})

test_that("unloading the package after threaded work joins the threads first", {
  skip_if_not(file.exists("/proc/self/status"))
  script <- tempfile(fileext = ".R")
  lib <- dirname(getNamespaceInfo("Quorvel", "path"))
  writeLines(c(
    "threads <- function() sub('^Threads:\\\\s+', '', grep('^Threads:', readLines('/proc/self/status'), value = TRUE))",
    sprintf("loadNamespace('Quorvel', lib.loc = %s)", deparse(lib)),
    "before <- threads()",
    "Quorvel::quorvel_threads(2)",
    "invisible(Quorvel::median_filter(matrix(runif(600 * 600), 600), 5))",
    "during <- threads()",
    "unloadNamespace('Quorvel')",
    "cat('threads', before, during, threads(), '\\n')",
    "cat('unloaded', is.null(getLoadedDLLs()[['Quorvel']]), '\\n')"),
    script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE)
  info <- paste(out, collapse = "\n")
  counts <- as.integer(strsplit(trimws(sub("^threads ", "", grep("^threads ", out, value = TRUE))), " +")[[1]])
  expect_identical(counts[[2]] - counts[[1]], 1L, info = info)  # the worker beside the caller
  expect_identical(counts[[3]], counts[[1]], info = info)
  expect_true(any(grepl("^unloaded TRUE *$", out)), info = info)
})
