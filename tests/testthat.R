# R CMD check runs the suite against the installed package.
library(testthat)
library(Quorvel)
test_check("Quorvel")
