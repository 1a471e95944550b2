#' Cut an image into blocks
#'
#' Cuts `x` into blocks of `size` (rows, columns) on a regular grid, with
#' neighbouring blocks sharing `overlap` rows and columns (a negative overlap
#' leaves a gap). Blocks are numbered down the first grid column, then down
#' the next; rows and columns beyond the last whole block are left out.
#'
#' @param x An image value or a numeric matrix.
#' @param size The block size, c(rows, columns), or one number for both; at
#'   most the size of `x`.
#' @param overlap Rows and columns shared by neighbouring blocks,
#'   c(rows, columns) or one number for both: less than `size`, and at least
#'   minus the size of `x`.
#' @return A list of `blocks`, a matrix with one block per column (read
#'   column by column), and `positions`, an integer matrix with the rows `row`
#'   and `col` giving each block's top-left pixel (1-based). For an image
#'   value `blocks` is a list with one such matrix per channel (an `indexmap`
#'   is expanded first).
#' @examples
#' m <- matrix(1:25, 5)
#' blocks(m, 2)
#' blocks(m, c(3, 3), overlap = 2)$positions   # a sliding window
#' b <- blocks(as_image(matrix(runif(64), 8)), 4)
#' dim(b$blocks$grey)
#' @export
blocks <- function(x, size, overlap = c(0, 0)) {
  fn <- "blocks"
  input <- image_input(x, fn)
  size <- check_pair(size, fn, "size", min = 1)
  if (any(size > input$dim))
    arg_error(fn, "size", sprintf("at most %d x %d, the size of `x`", input$dim[[1]], input$dim[[2]]), size)
  overlap <- check_pair(overlap, fn, "overlap", min = -max(input$dim), what = sprintf(
    "whole numbers of at least %d and less than `size`", -max(input$dim)))
  if (any(overlap >= size))
    arg_error(fn, "overlap", "less than `size` in both directions", overlap)
  tiles <- lapply(input$channels, function(m) .Call(C_block, m, size, overlap))
  if (!input$image) return(tiles[[1]])
  list(blocks = lapply(tiles, `[[`, "blocks"), positions = tiles[[1]]$positions)
}
