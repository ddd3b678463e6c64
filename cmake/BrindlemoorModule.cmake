# brindlemoor_batches(<target> <out_var> SIZE <n> SOURCES <files>... [ALONE <files>...])
# Sets <out_var> to the files <target> compiles: its sources in batches of <n>
# (unity builds: each batch is one translation unit that includes its files),
# written under the build folder, and the files listed in ALONE, compiled on
# their own. Our files are short and their headers long, so a batch costs
# little more than one of its files. A batch includes its files relative to
# the checkout's root (an include directory), not by full path as CMake's own
# unity builds do, so that ccache, whose base directory makes the root's path
# relative, finds a batch compiled in a checkout in another folder. A batch is
# rewritten only when its list changes. The batched files stay in the
# target's sources, for the tools that read them, but are not compiled on
# their own.
#
# A file goes ALONE when it cannot share a translation unit: it names
# file-local helpers or types that clash with a neighbour's, or a source file
# property (a definition of its own) applies to it.
function(brindlemoor_batches target out_var)
  cmake_parse_arguments(ARG "" "SIZE" "SOURCES;ALONE" ${ARGN})
  set(compiled)
  set(batched)
  foreach(src IN LISTS ARG_SOURCES)
    if(src IN_LIST ARG_ALONE)
      list(APPEND compiled ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  list(LENGTH batched count)
  set(index 0)
  foreach(first RANGE 0 ${count} ${ARG_SIZE})
    if(first EQUAL count)
      break()
    endif()
    list(SUBLIST batched ${first} ${ARG_SIZE} members)
    set(content "")
    foreach(src IN LISTS members)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${src})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
    list(APPEND compiled ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_var} ${compiled} ${batched} PARENT_SCOPE)
  # GCC takes a batched file's anonymous-namespace types for a header's and
  # warns wherever a type of the file derives from or holds one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# brindlemoor_module(<name> [DEPS <targets>...] [EXCLUDE <regex>...] [ALONE <files>...])
# Builds every .cpp under the folder of the calling CMakeLists.txt into one
# static library named <name> (an interface library while the folder has no
# sources yet). EXCLUDE drops sources matching a regex, e.g. a runner's main.
# With BRINDLEMOOR_LIBRARY_BATCHES the files are compiled in batches of twelve
# (brindlemoor_batches; ALONE names the files, relative to the folder,
# compiled on their own): under the sanitizers the libraries then cost half
# the processor time. It is on in the builds that check (the sanitizers', the
# fuzz targets'), off in those that measure: there each file is a member of
# the archive of its own, so a program links only the files it calls (a
# batch brings its neighbours' code, libraries and start-up work, and the
# whole-static benchmark programs would need every library they bring).
set(BRINDLEMOOR_LIBRARY_BATCH_SIZE 12)
if(BRINDLEMOOR_SANITIZE OR BRINDLEMOOR_TSAN OR BRINDLEMOOR_FUZZ)
  set(batches_by_default ON)
else()
  set(batches_by_default OFF)
endif()
option(BRINDLEMOOR_LIBRARY_BATCHES "Compile the libraries in batches of files (unity builds)" ${batches_by_default})
function(brindlemoor_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC)
    if(BRINDLEMOOR_LIBRARY_BATCHES)
      list(TRANSFORM ARG_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
      brindlemoor_batches(${name} sources SIZE ${BRINDLEMOOR_LIBRARY_BATCH_SIZE} SOURCES ${sources}
                          ALONE ${ARG_ALONE})
    endif()
    target_sources(${name} PRIVATE ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
