# kavrin_subsystem(NAME): a static library of every .cpp in the current folder
# (an interface library while the folder has no sources yet).
function(kavrin_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC kavrin_flags)
    target_include_directories(${name} PRIVATE ${SDL2_INCLUDE_DIRS} ${FREETYPE_INCLUDE_DIRS}
      ${FONTCONFIG_INCLUDE_DIRS} ${WEBP_INCLUDE_DIRS} ${VORBISFILE_INCLUDE_DIRS} ${PNG_INCLUDE_DIRS})
  else()
    add_library(${name} INTERFACE)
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
