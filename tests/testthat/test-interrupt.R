# Ctrl-C during a long call (core/interrupt.cpp and the kernels' polls): in a
# child R, SIGINT arrives while the call runs; the call must end with R's own
# interrupt condition and the session must go on working.

# Each of these runs for minutes when not interrupted; the JPEG readers spend
# some 10 s inside libjpeg on the scans of the bomb before they refuse it.
# `polls` is FALSE where the kernels do not check for an interrupt yet.
scan_bomb <- deparse(normalizePath(file.path("..", "fixtures", "hostile", "scan-bomb.jpg")))
long_calls <- data.frame(stringsAsFactors = FALSE, rbind(
  c(input = scan_bomb, call = '.Call("jpeg_read_coeff", M, FALSE)', polls = TRUE),
  c(input = scan_bomb, call = '.Call("jpeg_read_rgb", M, TRUE)', polls = TRUE),
  c(input = "matrix(runif(2001 * 2001), 2001, 2001)", call = '.Call("local_variance", M, 1001L)', polls = TRUE),
  c(input = "matrix(runif(300 * 300), 300, 300)", call = '.Call("scale_sinc", M, c(300L, 300L), 1048576L)',
    polls = TRUE),
  c(input = "matrix(runif(2001 * 2001), 2001, 2001)",
    call = '.Call("gen_filter", M, c(1001L, 1001L), rep(1, 1001 * 1001))', polls = TRUE),
  c(input = "matrix(runif(2001 * 2001), 2001, 2001)", call = '.Call("m_median_filter", M, 1001L, 1L)',
    polls = TRUE),
  c(input = "matrix(runif(2001 * 2001), 2001, 2001)", call = '.Call("order_filter", M, 1001L, 500000L)',
    polls = FALSE)))

test_that("a long call stops on SIGINT with R's interrupt condition, and the next call works", {
  for (i in seq_len(nrow(long_calls))) {
    case <- long_calls[i, ]
    if (!as.logical(case$polls)) next
    lines <- interrupted_child(sprintf("M <- %s", case$input), case$call)
    expect_false(is.null(lines), info = case$call)
    if (is.null(lines)) next
    info <- paste(c(case$call, lines), collapse = "\n")
    expect_true(any(grepl("^interrupted *$", lines)), info = info)
    expect_true(any(grepl("^descriptors left open 0 *$", lines)), info = info)
    expect_true(any(grepl("^next 9 *$", lines)), info = info)
  }
})
