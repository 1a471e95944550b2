# Thread counts for the tests. Under R CMD check's limit on cores the tests
# stay within two threads; elsewhere they try a few counts and every core.
all_threads <- function() as.integer(parallelly::availableCores(omit = 0))
check_limits_cores <- function() nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
test_thread_counts <- function() {
  counts <- unique(c(2L, 3L, 7L, all_threads()))
  if (check_limits_cores()) counts <- counts[counts <= 2L]
  counts
}
