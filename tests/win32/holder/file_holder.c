/* Holds a file open with no sharing at all (share mode 0), as a virus
   scanner or an indexer does for a moment: no other program may open,
   replace, rename or delete it meanwhile.

     file_holder <file> <ready-marker> <release-marker> <most-seconds>

   Creates <ready-marker> once the file is held, and lets go when
   <release-marker> appears or after <most-seconds>. Exit code 0, or 2 when
   the file could not be opened. */
#include <windows.h>
#include <stdlib.h>

static int Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 3;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) return 2;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    const DWORD most = (DWORD)_wtoi(argv[4]) * 1000;
    const DWORD start = GetTickCount();
    while (!Exists(argv[3]) && GetTickCount() - start < most) Sleep(20);
    CloseHandle(held);
    return 0;
}
