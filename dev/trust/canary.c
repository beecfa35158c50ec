/* Two deliberate faults, built and called by dev/trust/run.sh before the
 * sanitizer and valgrind runs to show that each tool, as set up there, does
 * report what it is meant to find. A run that reports nothing means something
 * only if these are reported. Never part of the package. */
#include <stdlib.h>

#include <R.h>
#include <Rinternals.h>

/* Reads an int from a heap block after freeing it. */
SEXP canary_use_after_free(void) {
  int* volatile p = (int*)malloc(4 * sizeof(int));
  for (int i = 0; i < 4; ++i) p[i] = i;
  free(p);
  return ScalarInteger(p[2]);
}

/* Adds 1 to the largest int. */
SEXP canary_signed_overflow(SEXP x) {
  int a = asInteger(x);
  return ScalarInteger(a + 1);
}
