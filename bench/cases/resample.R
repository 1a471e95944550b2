# Resampling on a 1024 x 1024 double matrix: spline coefficients, spline and
# bicubic upscaling to 2048 x 2048, rotation by 30 degrees, sinc upscaling.
M <- matrix(runif(1024 * 1024), 1024, 1024)
C3 <- .Call("bspline_coefficients", M, 3L)
up <- c(2048L, 2048L)
theta <- 30 * pi / 180
still <- matrix(0, 1024, 1024)

bench_case("bspline_coefficients deg=3 1024^2", function() .Call("bspline_coefficients", M, 3L))
bench_case("scale_b deg=3 sd=0 1024^2->2048^2", function() .Call("scale_b", M, C3, up, 3L, 0))
bench_case("scale_b deg=3 sd=0.5 1024^2->2048^2", function() .Call("scale_b", M, C3, up, 3L, 0.5))
bench_case("rotate deg=3 30deg 1024^2", function() .Call("rotate", M, C3, theta, 3L))
bench_case("rotate_2 deg=3 30deg sd=0.5 1024^2", function() .Call("rotate_2", M, C3, theta, 3L, 0.5, still, still))
bench_case("scale_bicubic sd=0 1024^2->2048^2", function() .Call("scale_bicubic", M, up, 0))
bench_case("scale_bicubic sd=0.5 1024^2->2048^2", function() .Call("scale_bicubic", M, up, 0.5))
# The draws alone, for the cost the jittered variants add.
bench_case("reference: rnorm 2*2048^2 draws", function() rnorm(2 * 2048 * 2048, 0, 0.5))
bench_case("reference: rnorm 2*1024^2 draws", function() rnorm(2 * 1024 * 1024, 0, 0.5))
bench_case("scale_sinc N=8 1024^2->2048^2", function() .Call("scale_sinc", M, up, 8L))

# Arrays for the numeric checks of bench/peers/resample.py.
small <- matrix(runif(64 * 48), 64, 48)
bench_export("bspline_in", M)
for (d in 2:5) {
  bench_export(sprintf("bspline_deg%d", d), .Call("bspline_coefficients", M, d))
  Cs <- .Call("bspline_coefficients", small, d)
  bench_export(sprintf("zoom_coef_deg%d", d), Cs)
  bench_export(sprintf("zoom_out_deg%d", d), .Call("scale_b", small, Cs, c(127L, 95L), d, 0))
}
