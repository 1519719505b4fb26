// SPDX-License-Identifier: MIT
/* The trivial program that the whole-process benchmarks start: it only exits. */
int main(void) {
  return 0;
}
