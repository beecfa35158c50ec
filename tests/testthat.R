library(testthat)
library(Valtorn)

test_check("Valtorn")
