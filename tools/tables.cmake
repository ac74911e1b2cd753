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
