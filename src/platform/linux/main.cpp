// Process entry of the Linux build: builds the desktop adapters and hands them to the core.

#include <cstdio>

int main()
{
    std::fputs("wavlet: the desktop layer is not built yet\n", stderr);
    return 1;
}
