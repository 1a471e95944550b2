# Plain R transcriptions of the linear filters' documented summation orders.
# R's doubles follow the same IEEE rules, so the library must match them bit
# for bit. sum() is avoided on purpose: it accumulates in extended precision.
interior_rows <- function(n, h) seq_len(max(0, n - 2 * h)) + h

as_double_matrix <- function(M) {
  out <- M
  storage.mode(out) <- "double"
  dimnames(out) <- NULL
  out
}

binomial_ref <- function(M, w) {
  out <- as_double_matrix(M)
  h <- (w - 1) %/% 2
  A <- out
  for (t in seq_len(w - 1)) A <- A[-nrow(A), , drop = FALSE] + A[-1, , drop = FALSE]
  for (t in seq_len(w - 1)) A <- A[, -ncol(A), drop = FALSE] + A[, -1, drop = FALSE]
  out[interior_rows(nrow(M), h), interior_rows(ncol(M), h)] <- A / 2^(2 * (w - 1))
  out
}

average_ref <- function(M, w) {
  M <- as_double_matrix(M)
  out <- M
  h <- (w - 1) %/% 2
  row_sum <- function(r, cols) {
    s <- 0
    for (c in cols) s <- s + M[r, c]
    s
  }
  for (j in interior_rows(ncol(M), h)) {
    cols <- (j - h):(j + h)
    i <- h + 1
    S <- 0
    for (c in cols) for (r in (i - h):(i + h)) S <- S + M[r, c]
    top <- row_sum(i - h, cols)
    out[i, j] <- S / (w * w)
    for (i in interior_rows(nrow(M), h)[-1]) {
      S <- (S + row_sum(i + h, cols)) - top
      # A NaN or infinity that has entered the sum restarts it from the window.
      if (!is.finite(S)) {
        S <- 0
        for (c in cols) for (r in (i - h):(i + h)) S <- S + M[r, c]
      }
      top <- row_sum(i - h, cols)
      out[i, j] <- S / (w * w)
    }
  }
  out
}

sobel_ref <- function(M, direction) {
  M <- as_double_matrix(M)
  out <- matrix(0, nrow(M), ncol(M))
  if (nrow(M) < 3 || ncol(M) < 3) return(out)
  I <- 2:(nrow(M) - 1)
  J <- 2:(ncol(M) - 1)
  p <- function(di, dj) M[I + di, J + dj]
  p0 <- p(-1, -1); p1 <- p(0, -1); p2 <- p(1, -1)
  p3 <- p(-1, 0); p5 <- p(1, 0)
  p6 <- p(-1, 1); p7 <- p(0, 1); p8 <- p(1, 1)
  G <- if (direction == 1) ((((-p0 - (p1 + p1)) - p2) + p6) + (p7 + p7)) + p8
       else ((((-p2 - (p5 + p5)) - p8) + p0) + (p3 + p3)) + p6
  a <- abs(G)
  a[!is.na(a) & a > 255] <- 255
  out[I, J] <- a
  out
}

gen_ref <- function(M, n, m, coef) {
  M <- as_double_matrix(M)
  coef <- as.double(coef)
  out <- M
  hr <- (n - 1) %/% 2
  hc <- (m - 1) %/% 2
  for (j in interior_rows(ncol(M), hc)) for (i in interior_rows(nrow(M), hr)) {
    acc <- 0
    for (ci in 0:(m - 1)) for (rj in 0:(n - 1))
      acc <- acc + coef[ci * n + rj + 1] * M[i + rj - hr, j + ci - hc]
    out[i, j] <- acc
  }
  out
}

linear_shapes <- list(c(9, 11), c(11, 9), c(5, 5), c(1, 7), c(7, 1), c(3, 12), c(17, 6), c(41, 8))

# The interior pixels whose 3 x 3 window holds element (i, j).
nan_reach <- function(M, i, j) {
  near <- matrix(FALSE, nrow(M), ncol(M))
  near[(i - 1):(i + 1), (j - 1):(j + 1)] <- TRUE
  near & !border_band(nrow(M), ncol(M), 1)
}
