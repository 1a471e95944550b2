# The matrix entry points: filters, resamplers, block tiling.
set.seed(20261221)
M <- matrix(runif(61 * 47), 61, 47)
M[sample(length(M), 20)] <- NA
M[5, 7] <- NaN
M[9, 9] <- Inf
G <- matrix(runif(40 * 33), 40, 33)
mask_r <- matrix(runif(50 * 70, 0, 255), 50, 70)
mask_c <- matrix(runif(50 * 70, 0, 255), 50, 70)
coeff <- function(d) .Call("bspline_coefficients", G, d)
# Rotations of every degree on shapes that leave every lane position, edges,
# folds and tails: the matrix serves as its own coefficients.
R <- matrix(runif(257 * 129, -1, 1), 257, 129)
rotation_shapes <- list(R[1, 1, drop = FALSE], R[1, 1:7, drop = FALSE], R[1:7, 1, drop = FALSE], R[1:9, 1:5],
                        R[1:64, 1:64], R)
rotation_angles <- c(0, pi / 2, pi, 30 * pi / 180, -1e-17, 2.5, 1e300, NaN)

# Each call runs from its own seed, so one call's draws never shift another's.
calls <- c(calls, list(
  median_filter = quote(lapply(c(1L, 3L, 5L, 7L, 9L, 11L, 13L, 15L, 17L, 31L, 45L), function(w) .Call("median_filter", M, w))),
  order_filter = quote(lapply(c(1L, 13L, 25L), function(k) .Call("order_filter", M, 5L, k))),
  order_filter_large = quote(.Call("order_filter", M, 21L, 200L)),
  max_filter = quote(lapply(c(3L, 11L), function(w) .Call("max_filter", M, w))),
  minmax_filter = quote(list(.Call("minmax_filter", M, 5L, 3L), .Call("minmax_filter", M, 15L, 40L))),
  m_median_filter = quote(list(.Call("m_median_filter", M, 7L, 0L), .Call("m_median_filter", M, 7L, 1L))),
  binomial_filter2 = quote(.Call("binomial_filter2", G, 5L)),
  average_filter = quote(.Call("average_filter", M, 7L)),
  sobel_filter = quote(list(.Call("sobel_filter", G, 1L), .Call("sobel_filter", G, 2L))),
  gen_filter = quote(.Call("gen_filter", G, c(3L, 5L), seq(-1, 1, length.out = 15))),
  gen_filter1 = quote(.Call("gen_filter1", G, c(5L, 3L), seq(1, 2, length.out = 15))),
  local_variance = quote(.Call("local_variance", G, 7L)),
  block = quote(.Call("block", G, c(8L, 8L), c(2L, 3L))),
  bspline_coefficients = quote(lapply(2:9, coeff)),
  scale_b = quote(lapply(c(2L, 3L, 5L, 9L), function(d) .Call("scale_b", G, coeff(d), c(50L, 70L), d, 0.7))),
  scale_bw = quote(.Call("scale_bw", G, coeff(3L), 0.8, 3L, 0.5)),
  scale_b2 = quote(.Call("scale_b2", G, coeff(3L), c(50L, 70L), 3L, 0.6, mask_r, mask_c)),
  scale_phase = quote(.Call("scale_phase", G, coeff(4L), 4L)),
  rotate = quote(lapply(c(0.3, pi / 2, -1), function(a) .Call("rotate", G, coeff(3L), a, 3L))),
  # The C library's sine and cosine round differently with and without fused
  # multiply-add at this angle and in these sinc taps.
  rotate_degrees = quote(lapply(1:9, function(d) lapply(rotation_shapes, function(S)
    lapply(rotation_angles, function(a) .Call("rotate", S, S, a, d))))),
  rotate_cpu_angle = quote(.Call("rotate", G, coeff(3L), 5.0383946488294313, 3L)),
  scale_sinc_cpu_taps = quote(.Call("scale_sinc", G, c(41L, 35L), 8L)),
  rotate_2 = quote(.Call("rotate_2", G, coeff(3L), 0.4, 3L, 0.5, mask_r[1:40, 1:33], mask_c[1:40, 1:33])),
  rotate_3 = quote(.Call("rotate_3", G, coeff(3L), 0.4, 3L, 0.5, mask_r[1:40, 1:33], mask_c[1:40, 1:33], 2.5)),
  scale_bicubic = quote(.Call("scale_bicubic", G, c(50L, 70L), 0.5)),
  scale_bicubic2 = quote(.Call("scale_bicubic2", G, c(50L, 70L), 0.5, mask_r, mask_c)),
  scale_sinc = quote(lapply(c(0L, 4L, 9L), function(t) .Call("scale_sinc", G, c(50L, 70L), t)))))

