# Thread scaling on 2048 x 2048 doubles (bicubic: 1024^2 upscaled to 2048^2).
# Each case runs on every core the process has ("quorvel") and on one
# ("quorvel 1 thread", the peer column): peer/ours is the speed-up. OpenCV
# with its default threads times the same case ids in bench/peers/threads.py.
# The count can be pinned with QUORVEL_BENCH_THREADS.
cores <- as.integer(Sys.getenv("QUORVEL_BENCH_THREADS", parallel::detectCores()))
message("bench: threads ", cores)
M <- matrix(runif(2048 * 2048), 2048, 2048)
C3 <- .Call("bspline_coefficients", M, 3L)
H <- matrix(runif(1024 * 1024), 1024, 1024)
still <- matrix(0, 2048, 2048)
theta <- 30 * pi / 180

threaded <- list(
  "median_filter w=3" = function() .Call("median_filter", M, 3L),
  "median_filter w=5" = function() .Call("median_filter", M, 5L),
  "median_filter w=31" = function() .Call("median_filter", M, 31L),
  "binomial_filter2 w=9" = function() .Call("binomial_filter2", M, 9L),
  "local_variance w=7" = function() .Call("local_variance", M, 7L),
  "average_filter w=7" = function() .Call("average_filter", M, 7L),
  "m_median_filter w=7 form=0" = function() .Call("m_median_filter", M, 7L, 0L),
  "bspline_coefficients deg=3" = function() .Call("bspline_coefficients", M, 3L),
  "rotate deg=3 30deg" = function() .Call("rotate", M, C3, theta, 3L),
  "rotate_2 deg=3 30deg sd=0.5" = function() .Call("rotate_2", M, C3, theta, 3L, 0.5, still, still),
  "scale_bicubic sd=0 1024^2->2048^2" = function() .Call("scale_bicubic", H, c(2048L, 2048L), 0),
  "scale_bicubic sd=0.5 1024^2->2048^2" = function() .Call("scale_bicubic", H, c(2048L, 2048L), 0.5),
  "scale_sinc N=8 1024^2->2048^2" = function() .Call("scale_sinc", H, c(2048L, 2048L), 8L))

for (name in names(threaded)) {
  id <- paste0("threads: ", name, if (!grepl("->", name)) " 2048^2")
  if (!selected(id)) next
  old <- .Call("set_threads", cores)
  bench_case(id, threaded[[name]])
  .Call("set_threads", 1L)
  bench_peer(id, "quorvel 1 thread", threaded[[name]])
  .Call("set_threads", old)
}
