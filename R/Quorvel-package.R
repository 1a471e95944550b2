#' Quorvel: image files, JPEG coefficients and image distortions
#'
#' Read and write JPEG, PNG and BMP files as image values ([read_image()],
#' [write_image()]), read and write the quantised DCT coefficients of JPEG
#' files without loss ([read_dct()], [write_dct()]), and distort images for
#' forensics, steganography and robustness tests: rank and linear filters,
#' local variance and block tiling, B-spline, bicubic and sinc rescaling,
#' rotation and random geometric jitter reproducible with [set.seed()].
#'
#' Every function takes an image value (see [is_image()]) or a numeric
#' matrix, checks its arguments in R and calls the package's native routines.
#' Those routines stay callable on their own, as `.Call("median_filter", m, 3L)`
#' or through the package's `C_` objects; they take matrices on 0..255 where
#' an intensity constant matters, while the R functions use the scale of
#' their input.
#'
#' @keywords internal
#' @useDynLib Quorvel, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
