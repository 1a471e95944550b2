# The number of threads the native kernels may use. The library on its own runs
# on one; the package tells it the count before every operation
# (with_channels() calls sync_threads()), so that a count worked out in this
# process reaches the library and a forked child never inherits its parent's.

threads <- new.env(parent = emptyenv())
threads$loaded_pid <- NA_integer_  # the process that loaded the package
threads$set <- NULL                 # list(count, pid) from quorvel_threads(n)
threads$cores <- NULL               # list(count, pid): availableCores() once per process
threads$pushed <- NULL              # list(count, pid): what the library was last told

#' Threads of the native kernels
#'
#' The filters, rescalers and rotations split their work over a small pool of
#' threads, by rows, columns or tiles, so that every thread count gives the
#' same result bit for bit, and the same state of the random number generator
#' after a jittered call. Small inputs run on one thread whatever the count.
#' The file readers and writers always run on one thread.
#'
#' Unless set with `quorvel_threads(n)`, the count is worked out in each R
#' process when an operation runs: the option `quorvel.threads` if set, else
#' [parallelly::availableCores()], which honours CPU limits of the process
#' (cgroups, `R CMD check`) and gives 1 inside future's workers. A forked
#' child ([parallel::mclapply()], `future::plan(multicore)`) runs on one
#' thread unless `quorvel_threads()` is called in the child itself, so that
#' children never oversubscribe the cores or wait on their parent's threads.
#' Workers of [parallel::makeCluster()] are fresh R processes in which
#' `availableCores()` gives every core: a batch spread over such a cluster
#' sets the count in each worker, for example with
#' `parallel::clusterEvalQ(cl, Quorvel::quorvel_threads(1))`, or
#' `options(quorvel.threads = 1)` there.
#'
#' @param n `NULL` to ask for the count, or a whole number from 1 to 1024 to
#'   set it for this R process.
#' @return The count in use (an integer); when setting, the count before,
#'   invisibly.
#' @examples
#' quorvel_threads()
#' old <- quorvel_threads(2)
#' median_filter(matrix(runif(400), 20), 3)
#' quorvel_threads(old)
#' @export
quorvel_threads <- function(n = NULL) {
  if (is.null(n)) return(thread_count())
  n <- check_thread_count(n, "quorvel_threads", "`n`")
  old <- thread_count()
  threads$set <- list(count = n, pid = Sys.getpid())
  push_threads(n)
  invisible(old)
}

check_thread_count <- function(n, fn, what) {
  if (!is_number(n) || is.na(n) || !is.finite(n) || n != round(n) || n < 1 || n > 1024)
    quorvel_stop(fn, sprintf("%s must be a whole number between 1 and 1024, not %s", what, describe(n)))
  as.integer(n)
}

forked_child <- function() {
  (!is.na(threads$loaded_pid) && Sys.getpid() != threads$loaded_pid) || parallelly::isForkedChild()
}

# The count for an operation started now in this process.
thread_count <- function() {
  pid <- Sys.getpid()
  if (!is.null(threads$set) && threads$set$pid == pid) return(threads$set$count)
  if (forked_child()) return(1L)
  option <- getOption("quorvel.threads")
  if (!is.null(option)) return(check_thread_count(option, "quorvel_threads", "the option `quorvel.threads`"))
  if (is.null(threads$cores) || threads$cores$pid != pid)
    threads$cores <- list(count = as.integer(max(1L, min(1024L, parallelly::availableCores()))), pid = pid)
  threads$cores$count
}

push_threads <- function(n) {
  pid <- Sys.getpid()
  if (!is.null(threads$pushed) && threads$pushed$pid == pid && threads$pushed$count == n) return(invisible())
  .Call(C_set_threads, n)
  threads$pushed <- list(count = n, pid = pid)
  invisible()
}

# Before every threaded operation.
sync_threads <- function() push_threads(thread_count())

.onLoad <- function(libname, pkgname) {
  threads$loaded_pid <- Sys.getpid()
}

# The pool's threads wait in the library's code: joined before it is unmapped.
.onUnload <- function(libpath) {
  try(.Call(C_stop_threads), silent = TRUE)
  library.dynam.unload("Quorvel", libpath)
}
