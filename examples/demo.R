# Filters a synthetic image and prints what changed.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1]] else "build/Quorvel.so"
dyn.load(lib)

set.seed(42)
n <- 256L
x <- outer(seq_len(n), seq_len(n), function(i, j) 0.5 + 0.4 * sin(i / 9) * cos(j / 13))
noisy <- x
hits <- sample(length(x), length(x) %/% 20)
noisy[hits] <- sample(c(0, 1), length(hits), replace = TRUE)  # salt and pepper

cleaned <- .Call("median_filter", noisy, 3L)
peaks <- .Call("max_filter", noisy, 5L)
rmse <- function(a, b) sqrt(mean((a - b)^2))

cat(sprintf("synthetic %d x %d image, %d impulses\n", n, n, length(hits)))
cat(sprintf("  RMSE noisy    vs clean: %.4f\n", rmse(noisy, x)))
cat(sprintf("  RMSE median3  vs clean: %.4f\n", rmse(cleaned, x)))
cat(sprintf("  max_filter 5: %.1f%% of pixels at full intensity\n", 100 * mean(peaks == 1)))
