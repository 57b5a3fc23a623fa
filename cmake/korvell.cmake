# Shared settings for our own targets.
function(kv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kv_pch_cache(TARGET): the compiler cache keeps the objects of a target that uses a precompiled
# header only with these relaxations (it cannot see the macros the header defines, nor whether it
# uses __TIME__ or __DATE__, which none of our sources do). Every hit hashes the header's 160 MB
# image: the inode cache hashes it once per build instead (a warm clone's launcher objects: 148 s
# of CPU without it, 12 s with it).
function(kv_pch_cache target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_INODECACHE=true;${CCACHE_PROGRAM}")
  endif()
endfunction()

# kv_library(NAME DIRS dir... [LIBS lib...]): a static library of every source under the folders.
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;PUBLIC_LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/src/main/main\\.cpp$")
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_LIBS})
  kv_warnings(${name})
endfunction()

# kv_unity_sources(OUT_VAR TARGET BATCHES SOURCES...): the sources joined into BATCHES generated
# files, each of which includes its members. The test programs' files repeat the same gtest, json,
# OpenCV and Qt code, which each file compiled alone generates again. A file's batch follows from a
# hash of its path and the number of batches is fixed per program, so adding or removing a file
# changes one batch, not all after it (a new file's names must not clash with its batch mates').
# The batches include their members by paths relative to the build folder, the same in every clone,
# so a clone at another path still hits the compiler cache. A file with the source property
# KV_UNITY_OWN stays a translation unit of its own.
function(kv_unity_sources out target batches)
  set(sources ${ARGN})
  if(NOT KV_UNITY_TESTS OR batches LESS 1)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  kv_batch_sources(result ${target} ${batches} ${sources})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kv_unity_library(TARGET BATCHES): the library's .cpp files compiled in BATCHES batches, the same
# way (KV_UNITY_LIBRARIES). Its files share one scope per batch like the tests': file-local names
# must differ between the library's files, and a file's macros are #undef'd at its end.
function(kv_unity_library target batches)
  if(NOT KV_UNITY_LIBRARIES OR batches LESS 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(cpp)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\.cpp$" AND IS_ABSOLUTE ${src} AND src MATCHES "^${CMAKE_SOURCE_DIR}/src/")
      list(APPEND cpp ${src})
    endif()
  endforeach()
  kv_batch_sources(batched ${target} ${batches} ${cpp})
  list(REMOVE_ITEM batched ${cpp})
  target_sources(${target} PRIVATE ${batched})
endfunction()

function(kv_batch_sources out target batches)
  set(sources ${ARGN})
  set(batched)
  set(result)
  foreach(src IN LISTS sources)
    get_source_file_property(own ${src} KV_UNITY_OWN)
    if(own)
      list(APPEND result ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  foreach(i RANGE 1 ${batches})
    set(batch_${i} "")
  endforeach()
  list(SORT batched)
  foreach(src IN LISTS batched)
    file(RELATIVE_PATH key ${CMAKE_SOURCE_DIR} ${src})
    string(MD5 hash ${key})
    string(SUBSTRING ${hash} 0 7 hash)
    math(EXPR i "0x${hash} % ${batches} + 1")
    file(RELATIVE_PATH rel ${dir} ${src})
    string(APPEND batch_${i} "#include \"${rel}\"\n")
  endforeach()
  foreach(i RANGE 1 ${batches})
    if(NOT batch_${i} STREQUAL "")
      # Written only when the contents change, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${dir}/batch_${i}.cpp CONTENT "${batch_${i}}")
      list(APPEND result ${dir}/batch_${i}.cpp)
    endif()
  endforeach()
  # The members stay listed (for editors) but are compiled only through their batch.
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  list(APPEND result ${batched})
  set(${out} ${result} PARENT_SCOPE)
endfunction()
