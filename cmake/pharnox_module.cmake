# Every source folder builds one or more object modules; the modules are
# gathered into two libraries at the end:
#   pharnox_internal  static, everything, what the tests and benchmarks link;
#   pharnox           libpharnox.so, everything plus the sources that only make
#                     sense in the loadable module (its load and unload hooks).

# pharnox_grouped_sources(<target>): the target's sources compile in groups.
# GCC's warning about a type with internal linkage inside another type is
# meant for headers; in a group every file but the first counts as included,
# so it would flag each file's own lambdas and helpers.
function(pharnox_grouped_sources target)
  if(NOT PHARNOX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# pharnox_module(<name> [SEPARATE] SOURCES <src>... [MODULE_ONLY <src>...] [LIBS <lib>...])
# A module's sources compile in groups of a few files, which roughly halves a
# build on a small machine, so names at file scope must differ between its
# files. SEPARATE compiles each file on its own: for modules whose files are
# parallel by design and use the same names for their own tables. Files that
# switch the instruction set for their rest always compile alone, so the
# switch never reaches a neighbour.
function(pharnox_module name)
  cmake_parse_arguments(M "SEPARATE" "" "SOURCES;MODULE_ONLY;LIBS" ${ARGN})
  add_library(pharnox_${name} OBJECT ${M_SOURCES})
  if(NOT M_SEPARATE)
    pharnox_grouped_sources(pharnox_${name})
  endif()
  foreach(source IN LISTS M_SOURCES)
    if(source MATCHES "_(sse2|ssse3|sse41|avx2|avx512)\\.cpp$")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_include_directories(pharnox_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(pharnox_${name} PRIVATE PHARNOX_BUILDING_LIBRARY)
  target_link_libraries(pharnox_${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS} ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY PHARNOX_MODULES pharnox_${name})
  if(M_MODULE_ONLY)
    list(TRANSFORM M_MODULE_ONLY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(GLOBAL APPEND PROPERTY PHARNOX_MODULE_ONLY_SOURCES ${M_MODULE_ONLY})
  endif()
endfunction()

# Called once, after every folder has declared its modules.
function(pharnox_link_libraries)
  get_property(modules GLOBAL PROPERTY PHARNOX_MODULES)
  get_property(module_only GLOBAL PROPERTY PHARNOX_MODULE_ONLY_SOURCES)

  add_library(pharnox_internal STATIC)
  target_link_libraries(pharnox_internal PUBLIC ${modules})

  add_library(pharnox SHARED ${module_only})
  target_link_libraries(pharnox PRIVATE ${modules})
  target_include_directories(pharnox PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Once loaded the library stays loaded until the process ends: its threads
  # and device handles must never outlive its code.
  target_link_options(pharnox PRIVATE -Wl,-z,nodelete -Wl,--exclude-libs,ALL
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
  set_property(TARGET pharnox APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  # Installed as libpharnox.so.<major>.<minor> with the SONAME
  # libpharnox.so.<major>; RUNPATH $ORIGIN lets it find the simulator
  # library installed beside it.
  set_target_properties(pharnox PROPERTIES
    OUTPUT_NAME pharnox
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  target_link_options(pharnox PRIVATE -Wl,--enable-new-dtags)
endfunction()
