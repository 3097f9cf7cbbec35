/* Prints where the kernel started this program's heap. Built like Wine's loader: not
 * position-independent, at 0x7d000000 (bench/wine/wine_start_bench.sh builds and runs it). */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    printf("%p\n", sbrk(0));
    return 0;
}
