# Delay-loaded system DLLs for the Windows build.
#
# The loader looks for the DLLs that a program imports in the program's own
# folder first, unless a DLL is one of the system's KnownDLLs; the same holds
# for what those DLLs import in turn (Wine's user32 imports version.dll). The
# launcher runs elevated from wherever it was downloaded, so a DLL of such a
# name planted beside it would run before any of its code. The linker here
# cannot write a dependent-load flag into the image, so every system DLL but
# kernel32, msvcrt, advapi32 and ws2_32 (KnownDLLs that, under Wine too,
# import only each other and the loader's own) is delay-loaded: the first call
# into it loads it, with what it imports, from the system folder only
# (src/os/win32/dll_search_win32.cpp). `objdump -p` on the launcher lists the
# DLLs it still imports at start.
#
# vmox_delay_import_libraries(OUT dll...) makes lib<dll>-delay.a from the
# toolchain's import library of each DLL (its functions) and sets OUT to the
# link list: each delay library, then the ordinary one for what cannot be
# delay-loaded (data, and the helpers some import libraries carry).
function(vmox_delay_import_libraries out)
  set(_dir ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${_dir})
  set(_libraries)
  foreach(_dll ${ARGN})
    find_library(VMOX_IMPORT_LIB_${_dll} NAMES ${_dll} NO_CACHE)
    set(_import ${VMOX_IMPORT_LIB_${_dll}})
    if(NOT _import)
      message(FATAL_ERROR "No import library for ${_dll}.dll in the toolchain")
    endif()
    set(_def ${_dir}/${_dll}.def)
    set(_lib ${_dir}/lib${_dll}-delay.a)
    if(NOT EXISTS ${_lib} OR ${_import} IS_NEWER_THAN ${_lib})
      execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${_import}
                      OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "${CMAKE_NM} could not read ${_import}")
      endif()
      # A function has a jump stub ("T _Name@N"); data has only "__imp_".
      string(REGEX MATCHALL "[0-9a-fA-F]+ T _[^\n]+" _stubs "${_symbols}")
      set(_text "LIBRARY ${_dll}.dll\nEXPORTS\n")
      foreach(_stub ${_stubs})
        string(REGEX REPLACE "^[0-9a-fA-F]+ T _" "" _name "${_stub}")
        string(APPEND _text "  ${_name}\n")
      endforeach()
      file(WRITE ${_def} "${_text}")
      # The linker drops the jump stub of an import library's function when
      # only the function's __imp_ entry is referred to (every call through
      # a dllimport declaration), yet a delay-load entry starts out pointing
      # at that stub: asking for every stub up front keeps them all.
      string(REGEX REPLACE "^[^\n]*\nEXPORTS\n" "" _names "${_text}")
      string(REGEX REPLACE "  ([^\n]+)\n" "\"_\\1\" " _names "${_names}")
      file(WRITE ${_dir}/${_dll}-delay.ld "EXTERN(${_names})\n")
      execute_process(COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${_def} --dllname ${_dll}.dll
                              --output-delaylib ${_lib}
                      RESULT_VARIABLE _rc ERROR_VARIABLE _errors)
      if(NOT _rc EQUAL 0)
        file(REMOVE ${_lib})
        message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${_lib}: ${_errors}")
      endif()
    endif()
    list(APPEND _libraries ${_dir}/${_dll}-delay.ld ${_lib} ${_dll})
  endforeach()
  set(${out} ${_libraries} PARENT_SCOPE)
endfunction()
