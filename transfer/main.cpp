#include <cstdio>

int main() {
    std::fputs("uso: --src --dst --job\n", stderr);
    return 2;
}
