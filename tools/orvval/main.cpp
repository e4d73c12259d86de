#include <cstdio>
int main() { std::fputs("orvval: not built yet\n", stderr); return 2; }
