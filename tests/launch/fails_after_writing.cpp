// A program that starts, says something and fails, as a failing test does.
#include <cstdio>

int main() {
    std::puts("[  FAILED  ] Something.Checked");
    return 3;
}
