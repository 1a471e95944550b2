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
