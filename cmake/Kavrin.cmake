# kavrin_subsystem(NAME [LAYER...]): a static library of every .cpp in the current
# folder, linked to the layers below it (an interface library while the folder has no
# sources yet). A layer names only the ones it may call; third-party headers are
# platform/'s alone, so no engine library gets their include paths from here.
function(kavrin_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC kavrin_flags ${ARGN})
    kavrin_forbid_file_functions(${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE kavrin_flags ${ARGN})
  endif()
endfunction()

# kavrin_forbid_file_functions(TARGET): every source of an engine library outside
# platform/ gets platform/forbidden.h first, which refuses direct file functions.
function(kavrin_forbid_file_functions target)
  if(NOT target STREQUAL "kv_platform")
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/platform/forbidden.h)
  endif()
endfunction()

# kavrin_add_subdirs(): add every sub-folder that has its own CMakeLists.txt.
function(kavrin_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
