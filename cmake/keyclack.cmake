# One static library per product folder, built from the folder's own sources.
function(keyclack_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# `input`, gzip-compressed at build time into `output` by the target `name`: best compression,
# and no file name or time stored, so that every build gives the same bytes.
function(keyclack_gzip name input output)
  find_program(KEYCLACK_GZIP gzip REQUIRED)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND ${KEYCLACK_GZIP} -9n -c ${input} > ${output}
                     DEPENDS ${input})
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()
