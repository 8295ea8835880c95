# Build-time generation of the built-in catalogue tables from the CSV files
# beside this script. Included by every folder that compiles a table; the
# generator is a host tool built once.
#
# qv_catalogue_table(TARGET KIND OUTPUT_NAME CSV...): generates
# OUTPUT_NAME in the calling folder's build tree from the named CSV files of
# data/catalogues and compiles it into TARGET.
if(NOT TARGET qv_table_generator)
  add_executable(qv_table_generator "${CMAKE_SOURCE_DIR}/data/catalogues/table_generator.cpp")
endif()

function(qv_catalogue_table target kind output)
  set(inputs)
  foreach(csv ${ARGN})
    list(APPEND inputs "${CMAKE_SOURCE_DIR}/data/catalogues/${csv}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${output}")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/generated")
  add_custom_command(OUTPUT "${out}"
    COMMAND qv_table_generator ${kind} "${out}" ${inputs}
    DEPENDS qv_table_generator ${inputs}
    COMMENT "Generating the ${kind} catalogue table"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
