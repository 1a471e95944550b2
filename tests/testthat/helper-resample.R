# Plain R oracles of the resamplers. Where a weight formula is fixed (spline
# degrees 1 to 4, the cubic convolution kernel, sinc) the oracle performs the
# same operations in the same order, so results are compared bit for bit;
# degrees 5 to 9 use the B-spline definition and a tolerance.

# Whole-sample symmetric folding of integer indices k into 0..n-1.
mirror_index <- function(k, n) {
  if (n == 1) return(rep(0, length(k)))
  P <- 2 * n - 2
  m <- abs(k) %% P
  ifelse(m >= n, P - m, m)
}

# Centred B-spline of degree n by the Cox-de Boor recursion, whose terms are
# all non-negative (the truncated-power sum cancels badly at high degrees).
bspline_beta <- function(n, t) {
  if (n == 0) return(as.numeric(t >= -0.5 & t < 0.5))
  ((t + (n + 1) / 2) * bspline_beta(n - 1, t + 0.5) + ((n + 1) / 2 - t) * bspline_beta(n - 1, t - 0.5)) / n
}

# The weights of the degree + 1 taps at offset w from the central tap.
spline_weights_ref <- function(n, w) {
  W <- numeric(n + 1)
  if (n == 1) {
    W[2] <- w
    W[1] <- 1 - w
  } else if (n == 2) {
    W[2] <- 0.75 - w * w
    W[3] <- (w - W[2] + 1) / 2
    W[1] <- 1 - W[2] - W[3]
  } else if (n == 3) {
    W[4] <- w * w * w / 6
    W[1] <- 1 / 6 + w * (w - 1) / 2 - W[4]
    W[3] <- w + W[1] - 2 * W[4]
    W[2] <- 1 - W[1] - W[3] - W[4]
  } else if (n == 4) {
    u <- 0.5 - w
    u2 <- u * u
    W[1] <- u2 * u2 / 24
    t <- w * w / 6
    t1 <- 19 / 96 + w * w * (0.25 - t)
    t0 <- w * (t - 11 / 24)
    W[2] <- t1 + t0
    W[4] <- t1 - t0
    W[5] <- W[1] + t0 + w / 2
    W[3] <- 1 - W[1] - W[2] - W[4] - W[5]
  } else {
    W <- bspline_beta(n, w + n %/% 2 - 0:n)
  }
  W
}

spline_axis_ref <- function(pos, n, size) {
  centre <- if (n %% 2 == 1) floor(pos) else floor(pos + 0.5)
  list(index = mirror_index(centre - n %/% 2 + 0:n, size), weight = spline_weights_ref(n, pos - centre))
}

cubic_axis_ref <- function(pos, size) {
  first <- floor(pos) - 1
  w <- pos - first
  X <- numeric(4)
  X[1] <- -0.5 * w * w * w + 2.5 * w * w - 4 * w + 2
  w <- w - 1
  X[2] <- 1.5 * w * w * w - 2.5 * w * w + 1
  w <- w - 1
  X[3] <- -1.5 * w * w * w - 2.5 * w * w + 1
  w <- w - 1
  X[4] <- 0.5 * w * w * w + 2.5 * w * w + 4 * w + 2
  list(index = mirror_index(first + 0:3, size), weight = X)
}

# Row taps outer, column taps inner, both ascending and accumulated from 0.
separable_sum_ref <- function(C, xt, yt) {
  result <- 0
  for (j in seq_along(yt$index)) {
    s <- 0
    for (i in seq_along(xt$index)) s <- s + xt$weight[i] * C[yt$index[j] + 1, xt$index[i] + 1]
    result <- result + yt$weight[j] * s
  }
  result
}

spline_value_ref <- function(C, x, y, n) {
  separable_sum_ref(C, spline_axis_ref(x, n, ncol(C)), spline_axis_ref(y, n, nrow(C)))
}

cubic_value_ref <- function(M, x, y) separable_sum_ref(M, cubic_axis_ref(x, ncol(M)), cubic_axis_ref(y, nrow(M)))

# Positions k * (n - 1) / (n' - 1); a single output sample sits at 0.
grid_ref <- function(n_src, n_out) {
  step <- if (n_out > 1) (n_src - 1) / (n_out - 1) else 0
  (seq_len(n_out) - 1) * step
}

# Resampling on a grid with two draws per element (column first), elements
# column by column; `value` maps (x, y) to a value, `factor_x`/`factor_y` give
# the mask damping of element (r, k). Call after set.seed.
jittered_grid_ref <- function(xs, ys, sd, value, factor_x = function(r, k) 1, factor_y = function(r, k) 1,
                              damp_first = TRUE) {
  out <- matrix(0, length(ys), length(xs))
  for (k in seq_along(xs)) for (r in seq_along(ys)) {
    d1 <- rnorm(1, 0, sd)
    d2 <- rnorm(1, 0, sd)
    out[r, k] <- value(xs[k] + d1 * factor_x(r, k), ys[r] + d2 * factor_y(r, k))
  }
  out
}

mask_factor <- function(mask) function(r, k) 1 - mask[r, k] / 255

# The prefilter of one line, operation for operation.
prefilter_line_ref <- function(v, poles) {
  N <- length(v)
  if (N <= 1) return(v)
  lambda <- 1
  for (z in poles) lambda <- lambda * (1 - z) * (1 - 1 / z)
  v <- v * lambda
  for (z in poles) {
    h <- ceiling(-36.04365338911715 / log(abs(z)))
    if (h < N) {
      s <- v[1]
      zn <- z
      for (n in seq_len(h - 1)) {
        s <- s + zn * v[n + 1]
        zn <- zn * z
      }
      v[1] <- s
    } else {
      z2n <- z^(N - 1)
      s <- v[1] + z2n * v[N]
      zn <- z
      if (N - 1 >= 2) {
        iz <- 1 / z
        z2n <- iz * z2n * z2n
        for (n in 1:(N - 2)) {
          s <- s + (zn + z2n) * v[n + 1]
          zn <- zn * z
          z2n <- z2n * iz
        }
      }
      v[1] <- s / (1 - zn * zn)
    }
    for (n in 2:N) v[n] <- v[n] + z * v[n - 1]
    v[N] <- (z / (z * z - 1)) * (z * v[N - 1] + v[N])
    for (n in (N - 1):1) v[n] <- z * (v[n + 1] - v[n])
  }
  v
}

spline_poles_ref <- list(
  `2` = sqrt(8) - 3,
  `3` = sqrt(3) - 2,
  `4` = c(-0.36134122590021178, -0.013725429297341663),
  `5` = c(-0.43057534709997825, -0.043096288203263278),
  `6` = c(-0.48829458930304476, -0.081679271076237514, -0.0014141518083258177),
  `7` = c(-0.53528043079643817, -0.12255461519232669, -0.0091486948096082769),
  `8` = c(-0.57468690924876542, -0.16303526929728093, -0.02363229469484485, -0.00015382131064169092),
  `9` = c(-0.60799738916862578, -0.20175052019315323, -0.043222608540481752, -0.0021213069031808182))

bspline_ref <- function(M, degree) {
  poles <- spline_poles_ref[[as.character(degree)]]
  out <- M
  for (r in seq_len(nrow(M))) out[r, ] <- prefilter_line_ref(out[r, ], poles)
  for (k in seq_len(ncol(M))) out[, k] <- prefilter_line_ref(out[, k], poles)
  out
}

# The generator state after n draws from the current state (restored after).
seed_after_draws <- function(n) {
  saved <- .Random.seed
  if (n > 0) rnorm(n)
  after <- .Random.seed
  assign(".Random.seed", saved, envir = globalenv())
  after
}
