// Says it runs, then waits (20 s at most) until the file named by its argument exists, so that
// the test can look at the running process from outside.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    std::puts("running");
    std::fflush(stdout);
    for (int i = 0; argc > 1 && i < 400; ++i) {
        if (GetFileAttributesA(argv[1]) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(50);
    }
    return 1;
}
