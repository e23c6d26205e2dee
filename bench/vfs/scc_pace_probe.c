// A fixed amount of arithmetic, timed: the pace of the processor it runs
// on, in milliseconds (about 20 at this machine's full pace, up to 55 when
// the host shares the core). The virtual machine has no cycle counters, so
// this stands in for the frequency.
//   scc_pace_probe
#include <stdio.h>
#include <time.h>

int main(void) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  volatile unsigned long x = 0;
  for (unsigned long i = 0; i < 30000000UL; i++) x += i * i;
  clock_gettime(CLOCK_MONOTONIC, &b);
  printf("%.2f\n", (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6);
  return 0;
}
