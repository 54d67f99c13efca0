# Unity builds: each library and test program compiles its sources in a few
# batches, so that the standard and GoogleTest headers every source includes
# are parsed once a batch instead of once a source (most of the compile time
# of a source here). VAZIVOD_UNITY_BUILD=OFF compiles every source alone.
option(VAZIVOD_UNITY_BUILD "Compile each target's sources in batches" ON)
if(VAZIVOD_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes every source of a batch but the first for a header, and warns
    # of the types it declares in an anonymous namespace (test fixtures) that
    # another type derives from: no header is involved.
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# vazivod_unity_alone(<source> ...): sources (relative to the source root)
# whose file-local names (anonymous namespace, static) are another source's
# of the same target too: each keeps a translation unit of its own, in
# every folder whose targets compile it. Called after the folders are added.
function(vazivod_unity_alone)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all "")
  while(dirs)
    list(POP_FRONT dirs dir)
    list(APPEND all ${dir})
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} DIRECTORY ${all} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
