// Needs a DLL it will not find, so Wine's loader stops it before main.
#include <cstdio>

extern "C" __declspec(dllimport) int launch_absent_value();

int main() {
    std::puts("started");
    return launch_absent_value() == 1 ? 0 : 1;
}
