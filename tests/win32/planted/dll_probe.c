/* The control for the planted-DLL test: loads each DLL named on its command
   line by name, with the loader's default search order (the program's own
   folder first), as a program without the launcher's precautions would. */
#include <windows.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) LoadLibraryA(argv[i]);
    return 0;
}
