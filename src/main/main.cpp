#include <cstdio>

// The runner's entry; the command line and task dispatch come with the core services.
int main() {
    std::fputs("Korvell Rurodavir: not built yet\n", stderr);
    return 1;
}
