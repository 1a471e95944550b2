# A long rank call stops at Ctrl-C: a child R runs order_filter with w = 1001
# on a 2001 x 2001 matrix (minutes of work) inside tryCatch, and is sent
# SIGINT once the call has started.
test_that("order_filter with a huge window stops at an interrupt", {
  skip_on_os("windows")
  # The child R would load an AddressSanitizer build without its runtime.
  skip_if(nzchar(Sys.getenv("QUORVEL_ASAN_RUNTIME")), "the child R runs without the sanitizer runtime")
  dir <- tempfile("quorvel-interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  pid_file <- file.path(dir, "pid")
  result_file <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf("dyn.load(%s)", deparse(normalizePath(quorvel_lib))),
    "M <- matrix(runif(2001 * 2001), 2001, 2001)",
    "r <- tryCatch({",
    sprintf("  writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    "  .Call(\"order_filter\", M, 1001L, 3L)",
    "  \"finished\"",
    "}, interrupt = function(e) \"interrupted\")",
    sprintf("writeLines(r, %s)", deparse(result_file))), script)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE, stdout = FALSE, stderr = FALSE)
  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.1)
    file.exists(path)
  }
  expect_true(wait_for(pid_file, 120))
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(1)  # into the kernel
  tools::pskill(pid, tools::SIGINT)
  finished <- wait_for(result_file, 120)
  if (!finished) tools::pskill(pid, tools::SIGKILL)
  expect_true(finished)
  if (finished) expect_identical(readLines(result_file), "interrupted")
})
