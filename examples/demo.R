# A tour of the distortions on a synthetic image: impulse-noise removal,
# reproducible geometric jitter, rotation and block-wise activity.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1]] else "build/Quorvel.so"
dyn.load(lib)

set.seed(42)
n <- 256L
x <- outer(seq_len(n), seq_len(n), function(i, j) 0.5 + 0.4 * sin(i / 9) * cos(j / 13))
noisy <- x
hits <- sample(length(x), length(x) %/% 20)
noisy[hits] <- sample(c(0, 1), length(hits), replace = TRUE)  # salt and pepper
rmse <- function(a, b) sqrt(mean((a - b)^2))

cat(sprintf("synthetic %d x %d image, %d impulses\n", n, n, length(hits)))
cat(sprintf("  RMSE noisy              vs clean: %.4f\n", rmse(noisy, x)))
cat(sprintf("  RMSE median 3x3         vs clean: %.4f\n", rmse(.Call("median_filter", noisy, 3L), x)))
cat(sprintf("  RMSE multistage median  vs clean: %.4f\n", rmse(.Call("m_median_filter", noisy, 5L, 0L), x)))
cat(sprintf("  RMSE binomial 5x5       vs clean: %.4f\n", rmse(.Call("binomial_filter2", noisy, 5L), x)))

# Jittered spline rescaling: the same seed gives the same distortion.
coefficients <- .Call("bspline_coefficients", x, 3L)
set.seed(7)
a <- .Call("scale_b", x, coefficients, c(384L, 384L), 3L, 0.3)
set.seed(7)
b <- .Call("scale_b", x, coefficients, c(384L, 384L), 3L, 0.3)
plain <- .Call("scale_b", x, coefficients, c(384L, 384L), 3L, 0)
cat(sprintf("scale_b 256 -> 384 with jitter sd 0.3: RMSE vs unjittered %.4f, same seed identical: %s\n",
            rmse(a, plain), identical(a, b)))

turned <- .Call("rotate", x, coefficients, pi / 6, 3L)
cat(sprintf("rotate 30 degrees: %.1f%% of pixels filled with 255 (outside the source)\n",
            100 * mean(turned == 255)))

# Block-wise activity: mean local variance of every 32 x 32 block.
activity <- .Call("local_variance", noisy, 3L)
tiles <- .Call("block", activity, c(32L, 32L), c(0L, 0L))
per_block <- colMeans(tiles$blocks)
cat(sprintf("block 32x32: %d blocks, local variance per block from %.4f to %.4f\n",
            length(per_block), min(per_block), max(per_block)))
