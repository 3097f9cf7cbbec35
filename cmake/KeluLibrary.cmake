# One static library per folder under src/. A library sees the headers of the libraries it
# links and nothing else: each folder is published under its own include root (a link in the
# build tree), so `#include "host/..."` from a library that does not link kelu_host fails to
# compile instead of going unnoticed.
#
# kelu_library(<folder>
#   SOURCES ...          portable files, in every build
#   WIN_SOURCES ...      files that call Windows (*_win.cpp)
#   POSIX_SOURCES ...    native stand-ins for Windows-only pieces
#   LINKS ...            program libraries and system libraries below this one
#   WIN_LINKS ...        system libraries of the Windows build)
function(kelu_library folder)
  cmake_parse_arguments(K "" "" "SOURCES;WIN_SOURCES;POSIX_SOURCES;LINKS;WIN_LINKS" ${ARGN})
  set(target kelu_${folder})
  set(sources ${K_SOURCES})
  if(KELU_WINDOWS)
    list(APPEND sources ${K_WIN_SOURCES})
  else()
    list(APPEND sources ${K_POSIX_SOURCES})
  endif()
  set(root ${CMAKE_BINARY_DIR}/kelu_include/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${K_LINKS})
    if(KELU_WINDOWS)
      target_link_libraries(${target} PUBLIC ${K_WIN_LINKS})
    endif()
  else()
    # Header-only in this build.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${K_LINKS})
    if(KELU_WINDOWS)
      target_link_libraries(${target} INTERFACE ${K_WIN_LINKS})
    endif()
  endif()
endfunction()
