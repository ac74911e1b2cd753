# Look-up tables written at build time from this system's iconv: the
# program tools/NAME-tables writes generated/NAMEtables.cpp, whose path lands
# in VARIABLE (set in the caller's scope).
function(tolvik_tables name title variable)
  add_executable(tolvik-${name}-tables ${PROJECT_SOURCE_DIR}/tools/${name}-tables/main.cpp)
  target_include_directories(tolvik-${name}-tables PRIVATE ${PROJECT_SOURCE_DIR})
  set(output ${PROJECT_BINARY_DIR}/generated/${name}tables.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
    COMMAND tolvik-${name}-tables ${output}
    DEPENDS tolvik-${name}-tables
    COMMENT "Writing the ${title} tables from iconv" VERBATIM)
  set(${variable} ${output} PARENT_SCOPE)
endfunction()

# The indexes and labels of the WHATWG Encoding Standard, written at build
# time from its files in core/encoding/indexes/ by tools/whatwg-tables into
# generated/whatwgtables.cpp, whose path lands in VARIABLE.
function(tolvik_whatwg_tables variable)
  add_executable(tolvik-whatwg-tables ${PROJECT_SOURCE_DIR}/tools/whatwg-tables/main.cpp)
  target_include_directories(tolvik-whatwg-tables PRIVATE ${PROJECT_SOURCE_DIR})
  set(dir ${PROJECT_SOURCE_DIR}/core/encoding/indexes)
  file(GLOB indexes CONFIGURE_DEPENDS ${dir}/*.txt ${dir}/*.json)
  set(output ${PROJECT_BINARY_DIR}/generated/whatwgtables.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
    COMMAND tolvik-whatwg-tables ${dir} ${output}
    DEPENDS tolvik-whatwg-tables ${indexes}
    COMMENT "Writing the Encoding Standard's indexes and labels" VERBATIM)
  set(${variable} ${output} PARENT_SCOPE)
endfunction()
