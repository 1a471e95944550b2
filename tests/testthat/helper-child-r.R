# A child R process for the tests that interrupt a call (test-interrupt.R,
# test-threads.R).

# Starts R on `script` in the background (under tools/asan/run-suite with the
# sanitizer runtime the library needs); its output goes to the returned file.
start_child_r <- function(script) {
  out <- tempfile(fileext = ".txt")
  asan <- Sys.getenv("QUORVEL_ASAN_RUNTIME")
  preload <- if (nzchar(asan)) sprintf("LD_PRELOAD=%s ", shQuote(asan)) else ""
  command <- sprintf("%s%s --vanilla -q -f %s > %s 2>&1", preload, shQuote(file.path(R.home("bin"), "R")),
                     shQuote(script), shQuote(out))
  system2("bash", c("-c", shQuote(command)), wait = FALSE)
  out
}

# Polls `file` until `done(lines)` holds or `seconds` have passed.
wait_for_output <- function(file, done, seconds) {
  deadline <- Sys.time() + seconds
  repeat {
    lines <- if (file.exists(file)) readLines(file, warn = FALSE) else character()
    if (done(lines) || Sys.time() > deadline) return(lines)
    Sys.sleep(0.05)
  }
}

# Runs `call` in a child R after the `setup` lines, sends it SIGINT once it
# has run for a second, and returns the child's output: "interrupted" (or
# "returned"), the count of file descriptors the call left open, then "next 9"
# from a call after it, then "done". NULL when the child did not start.
interrupted_child <- function(setup, call) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("dyn.load(%s)", deparse(quorvel_lib)),
    setup,
    "fds <- function() length(list.files('/proc/self/fd'))",
    "before <- fds()",
    "cat('pid', Sys.getpid(), '\\n'); cat('started\\n')",
    sprintf("r <- tryCatch({ %s; 'returned' }, interrupt = function(e) 'interrupted')", call),
    "cat(r, '\\n')",
    "cat('descriptors left open', fds() - before, '\\n')",
    "cat('next', sum(.Call('local_variance', matrix(c(0, 0, 0, 0, 9, 0, 0, 0, 0), 3, 3), 3L)), '\\n')",
    "cat('done\\n')"),
    script)
  out <- start_child_r(script)
  lines <- wait_for_output(out, function(l) any(l == "started") || any(grepl("Error", l)), 120)
  pid <- as.integer(sub("^pid ([0-9]+) *$", "\\1", grep("^pid ", lines, value = TRUE)))
  if (length(pid) != 1) return(NULL)
  # Into the call: its input is made and it has been running for a while.
  Sys.sleep(1)
  tools::pskill(pid, tools::SIGINT)
  # A generous deadline, not a timing: uninterrupted, the call takes minutes.
  lines <- wait_for_output(out, function(l) any(l == "done"), 120)
  if (!any(lines == "done")) tools::pskill(pid, tools::SIGKILL)
  lines
}
